// The extension vondapi._core: the core's calls bound for Python, each with
// the GIL released while the core works.  The public face (classes,
// documentation, argument checks) is python/vondapi/__init__.py; the types
// are in _core.pyi.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <climits>
#include <mutex>
#include <new>

#include "platform/cp437.h"
#include "platform/dirsearch.h"
#include "platform/file.h"
#include "platform/pages.h"
#include "python/src/data_runs.h"
#include "python/src/failures.h"
#include "python/src/library_calls.h"
#include "python/src/streams.h"

namespace pb = pybind11;

namespace vond::py {
namespace {

// Null until bind_errors makes the types. Each pointer then keeps the reference that new_exception
// returned and never gives it back, so translate() can raise through it even when a script has
// deleted the name from the module.
PyObject* g_bad_library = nullptr;
PyObject* g_bad_data = nullptr;
PyObject* g_limit = nullptr;

// Makes the type under its dotted name, which is what a traceback shows, and puts it in the module
// under the part after the package. add_object takes a reference of its own for the module, so the
// one returned here belongs to the caller.
PyObject* new_exception(pb::module_& m, const char* name, const char* doc, PyObject* base) {
    PyObject* type = PyErr_NewExceptionWithDoc(name, doc, base, nullptr);
    if (!type) throw pb::error_already_set();
    // The prefix is cut by length, not searched for: sizeof "vondapi." is 9 with its terminating
    // zero, less 1 is 8, and "vondapi.LimitError" leaves "LimitError". A name without the prefix
    // would lose its first eight characters.
    m.add_object(std::string(name).substr(sizeof "vondapi." - 1).c_str(), pb::handle(type));
    return type;
}

// OSError(errno, strerror, filename) picks the subclass by errno
// (FileNotFoundError...).  Of the codes of our own, a file of the wrong kind
// (a FIFO, a device) is EINVAL, as the system says of a call that can't
// work on such a file; the others are no errno: OSError with errno None,
// and the text.
void set_os_error(const OsFailure& e) {
    // Failure codes are negated errnos, and Linux keeps those within -4095 to -1, so anything
    // lower is a code of the core. -ENOENT (-2) gives errno 2; a file of the wrong kind has become
    // -EINVAL by the time the range is tested, so it counts as an errno too.
    const int code = e.code == platform::kErrNotRegular ? -EINVAL : e.code;
    const bool ours = code < -4095;
    // Stays None when the failure concerns no file, as with a pipe. A name from the file system is
    // decoded as os.fsdecode does it, so bytes that don't fit the encoding still reach Python;
    // another name is taken as UTF-8.
    pb::object filename = pb::none();
    if (!e.name.empty())
        filename = e.fs_name ? pb::reinterpret_steal<pb::object>(
                                   PyUnicode_DecodeFSDefaultAndSize(e.name.data(), static_cast<Py_ssize_t>(e.name.size())))
                             : pb::str(e.name);
    pb::object err_no = ours ? pb::object(pb::none()) : pb::object(pb::int_(-code));
    // The text comes from e.code, not from the mapped code, so a file of the wrong kind keeps its
    // own explanation beside EINVAL.
    pb::object exc = pb::reinterpret_borrow<pb::object>(PyExc_OSError)(err_no, platform::error_text(e.code), filename);
    // The type is read off the object: OSError's constructor may have returned a subclass, such as
    // FileNotFoundError for errno 2, and that is the one to raise.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
}

// Turns a C++ failure into the pending Python exception. What no clause here catches leaves the
// function again, and pybind11 passes it to its other translators; that is how pb::value_error
// still becomes ValueError and std::bad_alloc MemoryError.
void translate(std::exception_ptr p) {
    try {
        std::rethrow_exception(p);
    } catch (const OsFailure& e) {
        set_os_error(e);
    } catch (const BadLibrary& e) {
        PyErr_SetString(g_bad_library, e.what());
    } catch (const BadData& e) {
        PyErr_SetString(g_bad_data, e.what());
    } catch (const Limit& e) {
        PyErr_SetString(g_limit, e.what());
    } catch (const NoMember& e) {
        PyErr_SetObject(PyExc_KeyError, pb::str(std::string("no member named ") + e.what()).ptr());
    } catch (const BadName& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const Exists& e) {
        // Goes through set_os_error so that Python sees FileExistsError with errno and filename
        // filled in, the same shape as an EEXIST from the system.
        set_os_error(OsFailure(-EEXIST, e.name, true));
    }
}

// A writable view of a buffer, or a read-only one.
struct View {
    View(pb::buffer b, bool writable) : info(b.request(writable)) {
        if (info.ndim > 1 && !PyBuffer_IsContiguous(info.view(), 'C')) throw pb::value_error("buffer not contiguous");
    }
    uint8_t* data() const { return static_cast<uint8_t*>(info.ptr); }
    // Bytes, not elements: info.size counts elements, so an array of 10 four-byte integers gives
    // 40.
    std::size_t size() const { return static_cast<std::size_t>(info.size * info.itemsize); }
    pb::buffer_info info;
};

// A reader shared by Python threads: one call at a time, the GIL released
// before the lock is taken, so that a thread waiting here never holds it.
template <class Reader>
struct Locked {
    template <class... Args>
    explicit Locked(Args&&... args) : reader(std::forward<Args>(args)...) {}
    // The view is made while the GIL is still held, since asking for a buffer calls into Python.
    // Leaving the function undoes things in reverse: the mutex is freed, the GIL comes back, and
    // only then is the buffer released, which needs the GIL. Keep the three declarations in this
    // order.
    std::size_t readinto(pb::buffer b) {
        View v(std::move(b), true);
        pb::gil_scoped_release nogil;
        std::lock_guard lock(mutex);
        // Asked under the lock, because another thread's close() may have run while this one
        // waited for it.
        if (reader.closed()) throw pb::value_error("I/O operation on closed stream");
        return reader.read(v.data(), v.size());
    }
    // Waits for a readinto in progress on another thread, then closes. A second close finds the
    // reader closed and does nothing.
    void close() {
        pb::gil_scoped_release nogil;
        std::lock_guard lock(mutex);
        if (!reader.closed()) reader.close();
    }
    Reader reader;
    std::mutex mutex;
};

// The writing counterpart of Locked, with the same order of view, GIL and mutex.
struct LockedWriter {
    explicit LockedWriter(const std::string& path) : writer(path) {}
    std::size_t write(pb::buffer b) {
        View v(std::move(b), false);
        pb::gil_scoped_release nogil;
        std::lock_guard lock(mutex);
        if (writer.closed()) throw pb::value_error("I/O operation on closed stream");
        writer.write(v.data(), v.size());
        // The writer either takes all the bytes or throws, so a short count is never reported and
        // callers need no loop.
        return v.size();
    }
    // The output is finished here, so a failure of the compression or of putting the file in place
    // is raised from close(), not from the last write().
    void close() {
        pb::gil_scoped_release nogil;
        std::lock_guard lock(mutex);
        if (!writer.closed()) writer.close();
    }
    CompressedWriter writer;
    std::mutex mutex;
};

// The member's bytes, whole, into a new bytes object.
pb::object read_bytes(const HeldLibrary& lib, int64_t offset, int32_t size) {
    // Checked before the allocation: PyBytes_FromStringAndSize answers a negative size with
    // SystemError, which would hide that the library is damaged.
    if (size < 0) throw BadLibrary(lib.path() + ": " + verdict_text(Verdict::kNegativeSize));
    // The object starts with undefined contents. No other code has a reference to it yet, which is
    // why it may be filled without the GIL; if the read throws, it is dropped and never seen by
    // Python.
    pb::object out = pb::reinterpret_steal<pb::object>(PyBytes_FromStringAndSize(nullptr, size));
    if (!out) throw pb::error_already_set();
    auto* dst = reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(out.ptr()));
    // Has to come before the read, as the kernel picks the kind of page when memory is first
    // written.
    platform::prefer_huge_pages(dst, static_cast<std::size_t>(size));
    {
        pb::gil_scoped_release nogil;
        lib.read(offset, size, dst);
    }
    return out;
}

// The records in library order, and the index of the last member of each
// name as lookups compare names (A to Z in lower case).
pb::tuple list_records(const HeldLibrary& lib) {
    std::vector<MemberRecord> members;
    {
        // Covers the walk over the library only; the list and the dict below are Python objects
        // and need the GIL.
        pb::gil_scoped_release nogil;
        members = lib.list();
    }
    // Created at full length with empty slots, so the loop must set one item for each member.
    pb::list out(members.size());
    pb::dict last;
    const pb::str stored("stored"), lzw("lzw");
    std::size_t i = 0;
    for (const MemberRecord& m : members) {
        pb::object damage = m.verdict == Verdict::kGood ? pb::object(pb::none()) : pb::object(pb::str(verdict_text(m.verdict)));
        std::string name = shown_name(m.stored);
        // Takes the name before the loop below folds it, so the record shows the letters as stored
        // while the dict key is in lower case.
        out[i] = pb::make_tuple(name, m.size, m.packed, m.method == kPackStored ? stored : lzw, m.date, m.time,
                                m.offset, damage);
        // Only A to Z change: "README.TXT" becomes "readme.txt". The bytes of other characters in
        // UTF-8 are all 0x80 or higher, so the text stays valid and an accented capital keeps its
        // case.
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // A later member overwrites an earlier one of the same key: with A.TXT at index 0 and
        // a.txt at index 3, "a.txt" ends up at 3.
        last[pb::str(name)] = i++;
    }
    return pb::make_tuple(out, last);
}

// Converts the whole list before any of it is used, keeping its order. The first name that code
// page 437 can't hold throws NoMember, a KeyError in Python, so the operation that follows isn't
// started.
std::vector<std::string> stored_names(const std::vector<std::string>& names) {
    std::vector<std::string> stored;
    stored.reserve(names.size());
    for (const std::string& n : names) stored.push_back(stored_name(n));
    return stored;
}

// The exceptions, translated from the core's failures.
void bind_errors(pb::module_& m) {
    g_bad_library = new_exception(m, "vondapi.BadLibraryError",
                                  "Raised for a file that is no library, and for a damaged one: a member that\n"
                                  "can't be read whole, a header cut short, a name that stands twice.",
                                  PyExc_ValueError);
    g_bad_data = new_exception(m, "vondapi.BadDataError",
                               "Raised for compressed data or a compressed file that has no signature or\n"
                               "whose code stream is corrupt or cut short.",
                               PyExc_ValueError);
    g_limit = new_exception(m, "vondapi.LimitError",
                            "Raised when a size reaches the formats' limit of 2 GiB: a file too large to be\n"
                            "a member, data that would compress or expand to 2 GiB or more.",
                            PyExc_ValueError);
    // Comes after the three types exist, since translate() raises them through the globals.
    pb::register_exception_translator(&translate);
}

// A library held open: the listing, a member's bytes, test, extraction; and
// the updates, by name.
void bind_library(pb::module_& m) {
    pb::class_<HeldLibrary>(m, "HeldLibrary", "A library held open from its opening to its close.")
        .def(pb::init([](const std::string& path) {
                 pb::gil_scoped_release nogil;
                 // pybind11 takes ownership of the pointer. If the constructor throws, the GIL is
                 // taken back during unwinding, before the failure is translated.
                 return new HeldLibrary(path);
             }),
             pb::arg("path"))
        .def("records", &list_records,
             "Every member as (name, size, packed size, method, DOS date, DOS time, header offset, damage),\n"
             "and a dict of the index of the last member of each name, A to Z in lower case.")
        .def("read", &read_bytes, pb::arg("offset"), pb::arg("size"),
             "The bytes of the member listed at offset with size bytes.")
        .def(
            "test",
            [](const HeldLibrary& lib, int workers) {
                pb::gil_scoped_release nogil;
                // The optional is turned into a str or None by pybind11 after the lambda has
                // returned, with the GIL held again.
                return test_library(lib, workers);
            },
            pb::arg("workers"), "The name of the first member that fails its test, or None.")
        .def(
            "extract",
            [](const HeldLibrary& lib, const std::vector<std::string>& names, const std::string& dir, bool overwrite,
               int workers) {
                // Done before extraction starts, so a name that can't be converted fails the call
                // with no file written.
                const std::vector<std::string> stored = stored_names(names);
                pb::gil_scoped_release nogil;
                extract_members(lib, stored, dir, overwrite, workers);
            },
            pb::arg("names"), pb::arg("dir"), pb::arg("overwrite"), pb::arg("workers"),
            "Extracts the named members (all: an empty list) into dir.")
        .def("close", [](HeldLibrary& lib) {
            pb::gil_scoped_release nogil;
            lib.close();
        });
    m.def(
        "is_member_name",
        [](const std::string& name) {
            std::string stored;
            // A name the code page can't hold gives False here, where stored_name would throw.
            return platform::cp437_from_utf8(name, stored) && is_member_name(stored.c_str());
        },
        pb::arg("name"), "Whether the name (UTF-8) can be a member's: a plain 8.3 name that code page 437 holds.");
    m.def(
        "dos_match",
        [](const std::string& pattern, const std::string& name) {
            std::string p, n;
            if (!platform::cp437_from_utf8(pattern, p) || !platform::cp437_from_utf8(name, n)) return false;
            // Folding works on the converted strings, where each character is one byte, and again
            // changes A to Z only.
            for (std::string* s : {&p, &n})
                for (char& c : *s)
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            return platform::dos_match(p.c_str(), n.c_str());
        },
        pb::arg("pattern"), pb::arg("name"),
        "Whether the name matches the DOS pattern as the tool's selection matches it, letter case aside.");
    m.def(
        "new_library_header",
        [] {
            uint8_t raw[kLibHeaderSize];
            encode_lib_header(new_lib_header(), raw);
            // Copies the header out of the stack buffer into the new object.
            return pb::bytes(reinterpret_cast<const char*>(raw), sizeof raw);
        },
        "The 64 bytes of a new library with no member.");
    m.def(
        "add_files",
        [](const std::string& lib, const std::vector<std::string>& args, int workers) {
            pb::gil_scoped_release nogil;
            add_files(lib, args, workers);
        },
        pb::arg("lib"), pb::arg("args"), pb::arg("workers"), "Adds files: names, DOS wildcards, @lists.");
    m.def(
        "delete_members",
        [](const std::string& lib, const std::vector<std::string>& names) {
            const std::vector<std::string> stored = stored_names(names);
            pb::gil_scoped_release nogil;
            delete_members(lib, stored);
        },
        pb::arg("lib"), pb::arg("names"), "Deletes the named members.");
}

// A run over a buffer's bytes into a new bytes object, the GIL released
// while it works.
template <PyObject* (*Run)(const uint8_t*, std::size_t, int32_t)>
pb::bytes over_bytes(pb::buffer data, int32_t max_out) {
    // Holds the buffer for the whole run; a bytearray, for one, refuses to be resized while a view
    // of it is held.
    View v(std::move(data), false);
    PyObject* out;
    {
        pb::gil_scoped_release nogil;
        // Entered without the GIL although it returns a Python object, so a Run function has to
        // take the GIL back itself around its Python calls.
        out = Run(v.data(), v.size(), max_out);
    }
    // Takes over the reference that Run returned; an added one would leak the result.
    return pb::reinterpret_steal<pb::bytes>(out);
}

// Bytes and compressed files, whole.
void bind_data(pb::module_& m) {
    m.def("compress", over_bytes<compress_bytes>, pb::arg("data"), pb::arg("max_out") = INT32_MAX,
          "The compressed-file form of the bytes.");
    m.def("expand", over_bytes<expand_bytes>, pb::arg("data"), pb::arg("max_out") = INT32_MAX,
          "The bytes that a compressed-file form expands to.");
    m.def(
        "compress_file",
        [](const std::string& input, const std::string& output) {
            pb::gil_scoped_release nogil;
            return compress_file(input, output);
        },
        pb::arg("input"), pb::arg("output"), "Compresses a file into a compressed file.");
    m.def(
        "expand_file",
        [](const std::string& input, const std::string& output) {
            pb::gil_scoped_release nogil;
            return expand_file(input, output);
        },
        pb::arg("input"), pb::arg("output"), "Expands a compressed file.");
}

// The streams: a member's or a compressed file's bytes as they expand, a
// compressed file as it is written.
void bind_streams(pb::module_& m) {
    using MemberStream = Locked<MemberReader>;
    // Needs no keep_alive on the library: the reader's constructor takes the path, the size and a
    // descriptor of its own from it, and holds no reference to the HeldLibrary.
    pb::class_<MemberStream>(m, "MemberReader", "A member's bytes as they expand.")
        .def(pb::init([](const HeldLibrary& lib, int64_t offset, int32_t size) {
                 pb::gil_scoped_release nogil;
                 return new MemberStream(lib, offset, size);
             }),
             pb::arg("lib"), pb::arg("offset"), pb::arg("size"))
        .def("readinto", &MemberStream::readinto, pb::arg("buffer"))
        .def("close", &MemberStream::close);
    using FileStream = Locked<ExpandedReader>;
    pb::class_<FileStream>(m, "ExpandedReader", "A compressed file's bytes as they expand.")
        .def(pb::init([](const std::string& path) {
                 pb::gil_scoped_release nogil;
                 return new FileStream(path);
             }),
             pb::arg("path"))
        .def("readinto", &FileStream::readinto, pb::arg("buffer"))
        .def("close", &FileStream::close);
    pb::class_<LockedWriter>(m, "CompressedWriter", "A compressed file written as its bytes come.")
        .def(pb::init([](const std::string& path) {
                 pb::gil_scoped_release nogil;
                 return new LockedWriter(path);
             }),
             pb::arg("path"))
        .def("write", &LockedWriter::write, pb::arg("data"))
        .def("close", &LockedWriter::close);
}

}  // namespace
}  // namespace vond::py

// bind_errors runs first so that failures have their types. bind_library precedes bind_streams
// because MemberReader's constructor takes a HeldLibrary, and pybind11 writes the Python name into
// the signature only for a class already registered.
PYBIND11_MODULE(_core, m) {
    using namespace vond::py;
    m.doc() = "The compiled part of vondapi: the core's calls, the GIL released while they work.";
    m.attr("SIZE_LIMIT") = INT32_MAX;
    m.attr("__version__") = VOND_VERSION;
    bind_errors(m);
    bind_library(m);
    bind_data(m);
    bind_streams(m);
}
