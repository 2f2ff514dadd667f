#pragma once
// The system and processor this copy was built for, as release feeds name them ("windows" or "linux";
// "x86_64"). CMake chooses them for the build (src/base/build_target.cpp.in).

namespace ombrin::build {

extern const char* const kTargetSystem;
extern const char* const kTargetArch;

}  // namespace ombrin::build
