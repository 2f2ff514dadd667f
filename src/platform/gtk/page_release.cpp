#include "platform/gtk/page_release.h"

#include <cstdio>

#include "platform/gtk/glib_handles.h"
#include "platform/gtk/main_context.h"

namespace ombrin::gtk {
namespace {

// Scripts that judge whether a page may go run in a world of their own: the page can neither see nor
// change them.
constexpr const char* kKeepWorld = "ombrin-keep";

// Editable content has no default to compare with: any edit the user made since the page loaded counts.
constexpr const char* kEditWatchScript = R"js(document.addEventListener('input', (event) => {
  if (event.target instanceof Element && event.target.isContentEditable)
    globalThis.ombrinEdits = (globalThis.ombrinEdits || 0) + 1;
}, true);)js";

// True when a field of the page (or of a frame it may reach) holds what the user typed: a value other
// than the one the page gave it.
constexpr const char* kEditedScript = R"js((() => {
  const inputEdited = (field) => {
    if (field.type === 'checkbox' || field.type === 'radio') return field.checked !== field.defaultChecked;
    if (field.type === 'file') return field.files.length > 0;
    // The default as the field's type reads it (a range without one is its middle, say).
    const fresh = field.ownerDocument.createElement('input');
    fresh.type = field.type;
    for (const name of ['min', 'max', 'step'])
      if (field.hasAttribute(name)) fresh.setAttribute(name, field.getAttribute(name));
    fresh.value = field.defaultValue;
    return field.value !== fresh.value;
  };
  const selectEdited = (field) => {
    const options = [...field.options];
    if (field.multiple) return options.some((option) => option.selected !== option.defaultSelected);
    let initial = options.findLastIndex((option) => option.defaultSelected);
    if (initial === -1 && field.size <= 1) initial = options.findIndex((option) => !option.disabled);
    return field.selectedIndex !== initial;
  };
  const edited = (doc) => {
    if (doc.defaultView && doc.defaultView.ombrinEdits) return true;
    for (const field of doc.querySelectorAll('input, textarea, select')) {
      if (field instanceof HTMLInputElement ? inputEdited(field)
          : field instanceof HTMLSelectElement ? selectEdited(field)
          : field.value !== field.defaultValue) return true;
    }
    for (const frame of doc.querySelectorAll('iframe, frame')) {
      try {
        if (frame.contentDocument && edited(frame.contentDocument)) return true;
      } catch {
        // a frame of another origin: out of reach
      }
    }
    return false;
  };
  return edited(document);
})())js";

}  // namespace

std::shared_ptr<PageRelease> PageRelease::start(PageView& page, std::chrono::milliseconds after,
                                                std::function<bool()> visible) {
  std::shared_ptr<PageRelease> release(new PageRelease(page, after, std::move(visible)));
  page.add_user_script(kEditWatchScript, kKeepWorld);
  return release;
}

PageRelease::~PageRelease() { cancel(); }

void PageRelease::stop() {
  cancel();
  after_ = std::chrono::milliseconds(0);
}

void PageRelease::window_hidden() {
  if (after_.count() <= 0 || page_.released() || timer_) return;
  auto fire = [](gpointer data) -> gboolean {
    auto* self = static_cast<PageRelease*>(data);
    self->timer_ = 0;
    guarded([self] { self->try_release(); });
    return G_SOURCE_REMOVE;
  };
  // Whole seconds let GLib wake up together with other timers.
  timer_ =
      after_.count() % 1000 == 0
          ? g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, static_cast<guint>(after_.count() / 1000), fire,
                                       this, nullptr)
          : g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(after_.count()), fire, this, nullptr);
}

void PageRelease::window_shown() {
  cancel();
  if (!page_.released()) return;
  if (auto back = page_.bring_back(); !back)
    std::fprintf(stderr, "Ombrin: the page could not be brought back: %s\n", back.error().c_str());
}

// Stops the timer and forgets an attempt under way: an answer that comes later is ignored.
void PageRelease::cancel() {
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
  releasing_ = false;
  ++attempt_;
}

// First what the user typed, then the page's own say: a page may go only when neither keeps it.
void PageRelease::try_release() {
  WebKitWebView* view = page_.view();
  if (!view || visible_()) return;
  releasing_ = true;
  struct Asked {
    std::weak_ptr<PageRelease> release;
    unsigned attempt;
  };
  auto answered = [](GObject* source, GAsyncResult* result, gpointer raw) {
    std::unique_ptr<Asked> asked(static_cast<Asked*>(raw));
    GErrorOut error;
    auto value = GObjectPtr<JSCValue>::adopt(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
    // A page that does not answer may hold edits all the same.
    const bool edited = !value || !jsc_value_is_boolean(value.get()) || jsc_value_to_boolean(value.get());
    auto self = asked->release.lock();
    if (!self || asked->attempt != self->attempt_ || !self->releasing_) return;
    guarded([&] { self->on_edits_answer(edited); });
  };
  webkit_web_view_evaluate_javascript(view, kEditedScript, -1, kKeepWorld, nullptr, nullptr, answered,
                                      new Asked{weak_from_this(), attempt_});
}

void PageRelease::on_edits_answer(bool edited) {
  if (edited || page_.released()) {
    releasing_ = false;  // kept until it is hidden again
    return;
  }
  // Runs the page's beforeunload handlers: one that objects asks through a dialog, and "close" comes only
  // when the page lets go.
  webkit_web_view_try_close(page_.view());
}

bool PageRelease::on_dialog(WebKitScriptDialog* dialog) {
  if (!releasing_ ||
      webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    return false;
  // The page asked to stay: it stays, and nothing is shown to anyone.
  webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  releasing_ = false;
  return true;
}

void PageRelease::on_closed() {
  // A page that closes itself (window.close()) outside of a release stays: the window is the application's.
  if (!releasing_) return;
  releasing_ = false;
  page_.release();
}

}  // namespace ombrin::gtk
