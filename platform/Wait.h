#pragma once

#include <atomic>

// Waiting on an atomic value that blocks in the kernel at once: the standard
// library's atomic wait first spins and yields the processor over and over,
// which a thread waiting for others' work should not do.

// Returns once Value no longer holds Expected (or, rarely, spuriously: check
// again). Never throws.
void WaitWhileEqual(const std::atomic<int>& Value, int Expected) noexcept;

// Wakes every thread waiting on Value.
void WakeAll(std::atomic<int>& Value) noexcept;
