#pragma once

// The own coder's threads at work on tables already made: the part of
// CompressLumaParallel below the choice of the JPEG path, which the check of
// those tables uses too. Internal to the JPEG layer.

#include "jpeg/internal/CoderTables.h"
#include "jpeg/ParallelEncoder.h"

namespace Entropy {

// CompressLumaParallel with Tables, whatever the check found.
void EncodeWithTables(const TCoderTables& Tables, const TParallelJob& Job, TByteWriter Write, void* WriteContext);

} // namespace Entropy
