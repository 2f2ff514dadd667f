/*
 * Holds each script while the document loads, runs held ones when load_finished marks it ready,
 * and remembers the last one so loads_again can hold it anew.
 */
#include "platform/gtk/script_queue.h"

namespace ombrin::gtk {

void ScriptQueue::opened_another() {
  ready_ = false;
  held_.clear();
  last_.reset();
}

void ScriptQueue::loads_again() {
  ready_ = false;
  held_.clear();
  if (last_) held_.push_back(*last_);
}

void ScriptQueue::load_finished(const Run& run) {
  ready_ = true;
  // Moved out first: a run that calls back into the queue cannot change the list being walked.
  auto waiting = std::move(held_);
  held_.clear();
  for (const auto& script : waiting) run(script);
}

void ScriptQueue::add(const std::string& script, const Run& run) {
  last_ = script;
  if (ready_)
    run(script);
  else
    held_.push_back(script);
}

}  // namespace ombrin::gtk
