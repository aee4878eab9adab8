// Fuzz runs keep their stores on a memory file system and never test crash
// safety, so forcing data to disk is skipped there: far more inputs per second.
#pragma once

namespace velmora::fuzz {

// Installs (once) file operations whose fsync does nothing.
void skipForcedWrites();

}  // namespace velmora::fuzz
