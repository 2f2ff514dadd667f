#pragma once
// Owning handles for libarchive's readers and writers.

#include <archive.h>

#include "base/handles.h"

namespace ombrin {
using ArchiveReaderPtr = Owned<archive, archive_read_free>;
using ArchiveWriterPtr = Owned<archive, archive_write_free>;
}  // namespace ombrin
