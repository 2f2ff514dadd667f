#pragma once
// Values fixed when this copy of Ombrin was built. They are defined in a generated source of their
// own, so a build can link the same code with other values (tests build such copies).

namespace ombrin::build {

extern const char* const kVersion;
// The checkout this copy was built from; a copy run from inside it is a development run.
extern const char* const kRepoRoot;
extern const char* const kUpdaterEndpoints;  // ;-separated, in the order they are tried
extern const char* const kUpdaterPubkey;     // base64 of a minisign public-key file
extern const char* const kBundleType;        // installer kind; empty when none

}  // namespace ombrin::build
