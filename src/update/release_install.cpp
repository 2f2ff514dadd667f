/*
 * A release is placed only after verify_release accepts its minisign signature and signed version;
 * failing bytes never reach place_release.
 */
#include "update/release_install.h"

#include "update/minisign.h"

namespace ombrin {

Result<InstallOutcome> install_release(const AvailableUpdate& release, std::span<const std::uint8_t> bytes,
                                       std::string_view public_key, const InstallTarget& target) {
  if (auto verified = verify_release(bytes, public_key, release.signature, release.version); !verified)
    return fail(verified.error());
  return place_release(bytes, target);
}

}  // namespace ombrin
