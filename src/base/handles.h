#pragma once
// Owning handles for the C libraries' objects: one alias per kind, each freeing with the library's own
// function. The aliases of a library exist where its headers are on the include path.

#include <memory>

namespace ombrin {

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* handle) const noexcept {
    if (handle) Free(handle);
  }
};

template <class T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace ombrin

#if __has_include(<gio/gio.h>)
#include <gio/gio.h>

namespace ombrin {
template <class T>
using GObjectPtr = Owned<T, g_object_unref>;
using GErrorPtr = Owned<GError, g_error_free>;
using GCharPtr = Owned<gchar, g_free>;
using GVariantPtr = Owned<GVariant, g_variant_unref>;
using GMainContextPtr = Owned<GMainContext, g_main_context_unref>;
using GBytesPtr = Owned<GBytes, g_bytes_unref>;
using GDBusNodeInfoPtr = Owned<GDBusNodeInfo, g_dbus_node_info_unref>;
}  // namespace ombrin
#endif

#if __has_include(<curl/curl.h>)
#include <curl/curl.h>

namespace ombrin {
using CurlEasyPtr = Owned<CURL, curl_easy_cleanup>;
using CurlListPtr = Owned<curl_slist, curl_slist_free_all>;
}  // namespace ombrin
#endif

#if __has_include(<archive.h>)
#include <archive.h>

namespace ombrin {
using ArchiveReaderPtr = Owned<archive, archive_read_free>;
using ArchiveWriterPtr = Owned<archive, archive_write_free>;
}  // namespace ombrin
#endif

#if __has_include(<cairo.h>)
#include <cairo.h>

namespace ombrin {
using CairoSurfacePtr = Owned<cairo_surface_t, cairo_surface_destroy>;
using CairoPtr = Owned<cairo_t, cairo_destroy>;
}  // namespace ombrin
#endif
