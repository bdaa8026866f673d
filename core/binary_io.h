// The frame shared by the library's binary files:
//
//   offset 0   4 bytes   magic ("SNTX", "SXCH", "SXEL", "SXRT")
//   offset 4   u32       version
//   offset 8   ...       header u32 fields and counted arrays, per format
//
// A counted array is a u64 element count followed by the elements' raw bytes.
// Native byte order, no padding, no checksum.
//
// Readers never trust a count: before allocating, a count is compared with the
// bytes left in the file, so a corrupt or hostile file fails with a
// runtime_error instead of a huge allocation or an out-of-bounds read. Writers
// check every write and the closing, and a failed write raises "Failed to
// write file: " + path; a save replaces its file whole (BinaryWriter).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "core/interrupt.h"

namespace sontix {

// ---- paths --------------------------------------------------------------------

// A path must not hold a NUL character: the operating system would take it as
// the end of the name and use another file. Throws std::invalid_argument.
void check_path(const std::string& path);

// check_path, then, for a file about to be read: a path that names something
// other than a regular file (a directory, a FIFO, a device such as /dev/zero)
// throws std::runtime_error(open_message + path + ": not a regular file")
// before anything is opened, as reading it could block or never end. A path
// that does not exist is left to the opening, which reports it.
void check_input_path(const std::string& path, const char* open_message);

// ---- errors naming their file ------------------------------------------------

// `message` with the file it concerns added: message + "; in " + what + " " +
// path, as "Failed to read vector data; in graph file roads.bin".
std::string in_file(std::string_view message, const char* what, const std::string& path);

// Runs `read`, the reading of a file that is already open, and raises each of
// its errors again with the file named (in_file): std::runtime_error itself,
// whose messages (the frame's, a format's own) do not name the file, and the
// classes `Errors` of a parsing library. Every other exception passes
// unchanged: an interrupt, memory, a refused argument.
template <class... Errors, class Read>
auto reading_file(const char* what, const std::string& path, Read&& read) -> decltype(read()) {
    try {
        return read();
    } catch (const std::runtime_error& e) {
        if (typeid(e) != typeid(std::runtime_error) && !(dynamic_cast<const Errors*>(&e) || ...)) throw;
        throw std::runtime_error(in_file(e.what(), what, path));
    }
}

// ---- text read from files ---------------------------------------------------

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF). Text that a reader hands on as strings (ids,
// labels) must pass; Python decodes such strings strictly.
bool valid_utf8(std::string_view text);

// A file buffer that runs check_interrupt() (core/interrupt.h) before each
// refill from the file (a few KiB), so a parser reading it byte by byte can
// be interrupted anywhere in a large file.
class InterruptibleFileBuf : public std::filebuf {
protected:
    int_type underflow() override;
};

// ---- stream reading ---------------------------------------------------------

class BinaryReader {
public:
    // Opens path (check_input_path first); failure: open_message + path (formats with messages of
    // their own pass theirs). The reading's messages below do not name the
    // file: a format reads through reading_file, which adds it.
    explicit BinaryReader(const std::string& path,
                          const char* open_message = "Cannot open file for reading: ");

    // Reads 4 bytes; mismatch or short read: "Invalid magic: expected XXXX".
    void read_magic(const char* magic);
    // Short read: "Failed to read uint32".
    uint32_t read_u32();
    // Counted array; short count: "Failed to read vector size"; a count that
    // exceeds the bytes left, or short data: "Failed to read vector data".
    template <class T>
    std::vector<T> read_vector() {
        static_assert(std::is_trivially_copyable_v<T>);
        uint64_t n = 0;
        stream_.read(reinterpret_cast<char*>(&n), sizeof(n));
        if (!stream_) throw std::runtime_error("Failed to read vector size");
        if (n == 0) return {};
        if (n > bytes_left() / sizeof(T)) throw std::runtime_error("Failed to read vector data");
        std::vector<T> v;
        read_array(v, n, "Failed to read vector data");
        return v;
    }
    // Reads n elements into `v` (resized to n) in slices (core/interrupt.h);
    // the caller has bounded n by the bytes left. Short read throws `message`.
    template <class T>
    void read_array(std::vector<T>& v, uint64_t n, const char* message) {
        static_assert(std::is_trivially_copyable_v<T>);
        fill_in_slices(v, n, [&](T* out, size_t count) { read_bytes(out, count * sizeof(T), message); });
    }
    // Reads raw bytes; short read throws `message`.
    void read_bytes(void* out, size_t size, const char* message);
    uint64_t bytes_left();

private:
    std::ifstream stream_;
    uint64_t file_size_ = 0;
};

// ---- writing ----------------------------------------------------------------

// Writes one of the library's files, whole or not at all. A path that names a
// regular file, or nothing yet, is written to a new file beside it (same
// folder, "<name>.XXXXXX", created exclusively), which finish() flushes to the
// disk and renames over the path; until then the file at the path is
// untouched. A writer destroyed before its finish() succeeded (an interrupt, a
// failed write, any exception of the caller's) removes its temporary file. So
// a save that fails or is interrupted leaves the old file, and two saves to
// one path at once (two processes, or a signal handler saving during a save)
// leave one of the two whole. A symbolic link is followed to the file it
// leads to, which is replaced (a dangling link names the file to create); the
// link stays. A FIFO or a device is written in place, as it cannot be renamed
// over, and so is a regular file that the links' text does not name (a
// deleted file reached through /proc/self/fd/N).
//
// The new file gets the permissions a plain create gives (0666 less the
// umask, or the folder's default ACL); one that replaces a file takes that
// file's permission bits instead, so a save keeps a file's mode as writing it
// in place did. A file that cannot be opened for writing is not replaced, and
// the folder must be writable, since the new file is created there. The new
// file belongs to the user who saves, and another hard link to the old file
// keeps the old contents.
//
// Writes go through the file descriptor in buffered blocks, with an interrupt
// check (core/interrupt.h) before each slice of INTERRUPT_SLICE_BYTES and
// whenever the system interrupts or shortens a write, so Ctrl-C stops a save
// even while a FIFO's reader has stopped reading.
class BinaryWriter {
public:
    // Opens path (check_path first). The path cannot be written (a missing or
    // read-only folder, a read-only file, a directory): open_message + path;
    // a FIFO no process reads (whose opening would wait for one): the same
    // with ": a FIFO without a reader".
    explicit BinaryWriter(const std::string& path,
                          const char* open_message = "Cannot open file for writing: ");
    ~BinaryWriter();
    BinaryWriter(const BinaryWriter&) = delete;
    BinaryWriter& operator=(const BinaryWriter&) = delete;

    void write_magic(const char* magic) { write_bytes(magic, 4); }
    void write_u32(uint32_t value) { write_bytes(&value, sizeof(value)); }
    template <class T>
    void write_vector(const std::vector<T>& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        uint64_t n = v.size();
        write_bytes(&n, sizeof(n));
        if (n) write_bytes(v.data(), n * sizeof(T));
    }
    // In slices, with an interrupt check before each. A failed write throws
    // "Failed to write file: <path>: <reason>", the system's reason (a full
    // disk, a quota, a file-size limit).
    void write_bytes(const void* data, size_t size);
    // Writes out what is buffered and puts the file in place (for a regular
    // file: to the disk, then renamed over the path); any failure: "Failed
    // to write file: <path>: <reason>".
    void finish();

private:
    void append(const char* bytes, size_t size);
    void flush_buffer();
    void write_out(const char* bytes, size_t size);
    // "Failed to write file: <path>: <the system's reason for `error`>".
    [[noreturn]] void fail(int error) const;

    std::string path_;    // as the caller gave it: the one named in messages
    std::string target_;  // the file the temporary replaces (links followed)
    std::string temp_;    // the temporary file while it exists; empty when writing in place
    int fd_ = -1;
    std::vector<char> buffer_;
    size_t buffered_ = 0;
    uint64_t written_ = 0;   // bytes written to the file so far
    uint64_t flushing_ = 0;  // bytes the disk was asked to write (a new file's)
};

// ---- memory-mapped reading --------------------------------------------------

// Read-only private mapping of a whole file; move-only, unmaps on destruction.
class MappedFile {
public:
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    ~MappedFile();

    // Errors: "MappedFile: cannot open <path>: <reason>", "MappedFile: fstat
    // failed: <reason>; in file <path>", "MappedFile: file is empty: <path>",
    // "MappedFile: mmap failed: <reason>; in file <path>".
    static MappedFile open(const std::string& path);

    const void* data = nullptr;
    uint64_t size = 0;
};

// A reader's position in a mapping; every read is bounds-checked against
// `size` and throws `eof_message` ("mmap: unexpected EOF", ...) when short.
struct MappedCursor {
    const unsigned char* data = nullptr;
    uint64_t size = 0;
    uint64_t pos = 0;
    const char* eof_message = "mmap: unexpected EOF";

    void need(uint64_t bytes) const {
        if (bytes > size - pos) throw std::runtime_error(eof_message);
    }
    uint32_t read_u32() {
        need(4);
        uint32_t value;
        std::memcpy(&value, data + pos, 4);
        pos += 4;
        return value;
    }
    void read_bytes(void* out, size_t bytes) {
        need(bytes);
        copy_in_slices(data + pos, bytes, static_cast<unsigned char*>(out));
        pos += bytes;
    }
};

// A cursor over the whole of `file`, placed after its 4-byte magic. A file
// shorter than the magic throws `eof_message`, another magic `magic_message`.
MappedCursor cursor_after_magic(const MappedFile& file, const char* magic, const char* eof_message,
                                const char* magic_message);

template <class T>
std::vector<T> read_mapped_vector(MappedCursor& cursor) {
    static_assert(std::is_trivially_copyable_v<T>);
    uint64_t n = 0;
    cursor.read_bytes(&n, sizeof(n));
    if (n == 0) return {};
    if (n > (cursor.size - cursor.pos) / sizeof(T)) throw std::runtime_error(cursor.eof_message);
    std::vector<T> v;
    fill_in_slices(v, n, [&](T* out, size_t count) { cursor.read_bytes(out, count * sizeof(T)); });
    return v;
}

}  // namespace sontix
