// Compressed data in memory and compressed files by name: the engine over
// the caller's bytes, and the io layer's runs between files.  No interpreter
// here but the one allocation that grows the result (see GrowingBytes in
// data_runs.cpp), which takes the GIL for the moment it needs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <Python.h>

namespace vond::py {

// The compressed-file form of `n` bytes: the signature, then the code stream.
// @return a new bytes object.  Throws Limit past `max_out` bytes of output
//         (INT32_MAX: the format's limit; tests lower it).  Call with the GIL
//         released.
PyObject* compress_bytes(const uint8_t* data, std::size_t n, int32_t max_out);

// The bytes a compressed-file form expands to (bytes after its code stream
// are not looked at, as in a compressed file).  Throws BadData for no
// signature or a corrupt stream, Limit past `max_out` bytes.  Call with the
// GIL released.
PyObject* expand_bytes(const uint8_t* data, std::size_t n, int32_t max_out);

// The file functions: `input` compressed into, or expanded into, `output`
// (made beside its name and put in place once complete; a FIFO or device
// written in place), which gets the input's DOS date and time.  The same
// file on both sides is refused and left alone.  @return the bytes written.
// Throws OsFailure naming the file (also for an input that changed as it was
// read), BadData, Limit (an input too large to expand again, refused before
// anything is made).  Nothing is left at the output's name but what stood
// there when the call fails.  GIL released.
int64_t compress_file(const std::string& input, const std::string& output);
int64_t expand_file(const std::string& input, const std::string& output);

}  // namespace vond::py
