#pragma once
// Memory that a large piece of work freed goes back to the system, so a long run holds only what it uses.

namespace ombrin {

void give_back_free_memory();

}  // namespace ombrin
