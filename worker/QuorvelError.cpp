/*
 * Defines the per-thread buffer in which throw sites format error messages.
 */
#include "worker/QuorvelError.hpp"

thread_local char QuorvelError::buffer[QuorvelError::BufferSize];
