// The host's read and seek callbacks as a source of the seekable decoder.
// SPDX-License-Identifier: MIT
#pragma once

#include <memory>

#include "decoder/block_source.h"
#include "include/orlex/orlex.h"

namespace orlex::api {

// The host's callbacks; seek may be NULL (an input read front to back only). With seek, the
// size is found from the end and the container read from offset 0. Throws FileFailure as
// RecordSource::read_at does.
std::unique_ptr<RecordSource> make_host_source(orlex_read_fn read, orlex_seek_fn seek,
                                               void* context);

}  // namespace orlex::api
