/*
 * Implements a string list of lines and a family of streams. TStringList keeps its items in a
 * vector and offers index checks, case-insensitive name=value lookup (SameText) and CRLF text that
 * it loads and saves through ReadFileToString and WriteFileAtomic. TStream builds Size,
 * ReadBuffer, WriteBuffer and CopyFrom on the virtual Read, Write and Seek that TMemoryStream (a
 * byte vector with a position) and TFileStream (a POSIX file descriptor) supply. Bad indexes and
 * failed I/O are thrown as the E-prefixed exceptions.
 */
#include "Classes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Returns the new item's index, which is the count before the add.
int TStringList::Add(std::string s) {
    FItems.push_back(std::move(s));
    return int(FItems.size()) - 1;
}

// Unlike Delete and Checked, an index equal to the count is allowed here and appends.
void TStringList::Insert(int index, std::string s) {
    if (index < 0 || size_t(index) > FItems.size())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    FItems.insert(FItems.begin() + index, std::move(s));
}

// Turns a valid index into a size_t or throws; Exchange, Names and ValueFromIndex index through
// it.
size_t TStringList::Checked(int i) const {
    if (i < 0 || size_t(i) >= FItems.size())
        throw EListError("List index out of bounds (" + std::to_string(i) + ")");
    return size_t(i);
}

void TStringList::Delete(int index) {
    if (index < 0 || size_t(index) >= FItems.size())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    FItems.erase(FItems.begin() + index);
}

void TStringList::AddStrings(const TStringList &other) {
    FItems.insert(FItems.end(), other.FItems.begin(), other.FItems.end());
}

int TStringList::IndexOf(std::string_view s) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i] == s) return int(i);
    return -1;
}

int TStringList::IndexOfText(std::string_view s) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (SameText(FItems[i], s)) return int(i);
    return -1;
}

void TStringList::Exchange(int a, int b) { std::swap(FItems[Checked(a)], FItems[Checked(b)]); }

// A stable sort, so items that CompareText ranks equal keep their order.
void TStringList::Sort() {
    std::stable_sort(FItems.begin(), FItems.end(),
                     [](const std::string &a, const std::string &b) { return CompareText(a, b) < 0; });
}

// Every item, the last included, ends in CRLF: "a","b" gives "a\r\nb\r\n"; an empty list gives an
// empty string.
std::string TStringList::Text() const {
    std::string out;
    for (const auto &s : FItems) {
        out += s;
        out += "\r\n";
    }
    return out;
}

// Splits at CRLF, a lone CR or a lone LF, and a final break adds no empty item: "a\r\nb\r\n" gives
// two items, "a\n\nb" gives "a","","b". "\n\r" counts as two breaks.
void TStringList::SetText(std::string_view text) {
    FItems.clear();
    size_t i = 0;
    while (i < text.size()) {
        size_t j = i;
        while (j < text.size() && text[j] != '\r' && text[j] != '\n') ++j;
        FItems.emplace_back(text.substr(i, j - i));
        if (j < text.size() && text[j] == '\r') ++j;
        if (j < text.size() && text[j] == '\n') ++j;
        i = j;
    }
}

// The text before the first '=': "a=b=c" gives "a", and ValueFromIndex gives "b=c"; an item
// without '=' gives empty strings for both.
std::string TStringList::Names(int i) const {
    const std::string &s = FItems[Checked(i)];
    size_t eq = s.find('=');
    return eq == std::string::npos ? std::string() : s.substr(0, eq);
}

std::string TStringList::ValueFromIndex(int i) const {
    const std::string &s = FItems[Checked(i)];
    size_t eq = s.find('=');
    return eq == std::string::npos ? std::string() : s.substr(eq + 1);
}

// Only items holding '=' can match; the first whose name equals name, ignoring case, wins.
int TStringList::IndexOfName(std::string_view name) const {
    for (size_t i = 0; i < FItems.size(); ++i) {
        size_t eq = FItems[i].find('=');
        if (eq != std::string::npos && SameText(std::string_view(FItems[i]).substr(0, eq), name))
            return int(i);
    }
    return -1;
}

// A missing name and a present name with an empty value both give an empty string.
std::string TStringList::Values(std::string_view name) const {
    int i = IndexOfName(name);
    return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::LoadFromFile(const std::string &path) { SetText(ReadFileToString(path)); }

void TStringList::SaveToFile(const std::string &path) const { WriteFileAtomic(path, Text()); }

// --------------------------------------------------------------------------
int64_t TStream::Size() {
    int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    int64_t end = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return end;
}

// The base stream cannot be resized; TMemoryStream and TFileStream override this.
void TStream::SetSize(int64_t) { throw EStreamError("Stream size cannot be changed"); }

// A count of zero or less reads nothing; a short read throws instead of returning a partial count.
void TStream::ReadBuffer(void *buffer, int64_t count) {
    if (count > 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void *buffer, int64_t count) {
    if (count > 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

// A count of 0 means the whole source, read from its start. The buffer holds at most 1 MiB + 1
// bytes, so 3 MiB is copied in three chunks of 1048577 bytes and one of 1021 bytes; an empty
// source copies nothing and returns 0.
int64_t TStream::CopyFrom(TStream &source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    int64_t total = 0;
    std::vector<uint8_t> buf(size_t(std::min<int64_t>(count, 1 << 20)) + 1);
    while (total < count) {
        int64_t n = std::min<int64_t>(count - total, int64_t(buf.size()));
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        total += n;
    }
    return total;
}

// At or past the end it reads nothing and returns 0; otherwise it reads only what remains.
int64_t TMemoryStream::Read(void *buffer, int64_t count) {
    if (count <= 0 || FPosition >= int64_t(FData.size())) return 0;
    int64_t n = std::min<int64_t>(count, int64_t(FData.size()) - FPosition);
    std::memcpy(buffer, FData.data() + FPosition, size_t(n));
    FPosition += n;
    return n;
}

// Writing past the end grows the vector, and resize fills any gap between the old end and the
// position with zeros.
int64_t TMemoryStream::Write(const void *buffer, int64_t count) {
    if (count <= 0) return 0;
    if (FPosition + count > int64_t(FData.size())) FData.resize(size_t(FPosition + count));
    std::memcpy(FData.data() + FPosition, buffer, size_t(count));
    FPosition += count;
    return count;
}

// A position below 0 is clamped to 0, but one beyond the end is kept; the next Write then extends
// the data.
int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = origin == TSeekOrigin::soBeginning ? 0
                   : origin == TSeekOrigin::soCurrent ? FPosition
                                                      : int64_t(FData.size());
    int64_t p = base + offset;
    if (p < 0) p = 0;
    FPosition = p;
    return FPosition;
}

// Shrinking below the current position moves the position back to the new size.
void TMemoryStream::SetSize(int64_t size) {
    FData.resize(size_t(std::max<int64_t>(0, size)));
    if (FPosition > size) FPosition = size;
}

void TMemoryStream::Clear() {
    FData.clear();
    FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string &path) {
    std::string s = ReadFileToString(path);
    FData.assign(s.begin(), s.end());
    FPosition = 0;
}

void TMemoryStream::SaveToFile(const std::string &path) {
    WriteFileAtomic(path, std::string_view(reinterpret_cast<const char *>(FData.data()), FData.size()));
}

TStringStream::TStringStream(std::string_view s) { FData.assign(s.begin(), s.end()); }

// --------------------------------------------------------------------------
TFileStream::TFileStream(const std::string &path, unsigned mode, unsigned createPermissions)
    : FFileName(path) {
    if ((mode & 0xFF00) == fmCreate) {
        // Asked for as private (a saved message), a file is not written
        // through a link, and an existing one that others could read or
        // write is narrowed before the new content goes in.
        const bool own = (createPermissions & 077) == 0;
        // open applies createPermissions only to a file it newly creates, hence the fchmod below:
        // an existing 0644 file asked for as 0600 is narrowed to 0600.
        FFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | (own ? O_NOFOLLOW : 0),
                     createPermissions);
        if (FFd < 0)
            throw EFCreateError("Cannot create file \"" + path + "\". " + std::strerror(errno));
        struct stat st;
        if (own && ::fstat(FFd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != createPermissions)
            ::fchmod(FFd, createPermissions);
        return;
    }
    // The low two bits of mode pick the access; any other value, fmOpenRead included, opens the
    // file read-only.
    int flags = O_CLOEXEC;
    switch (mode & 3) {
        case fmOpenWrite: flags |= O_WRONLY; break;
        case fmOpenReadWrite: flags |= O_RDWR; break;
        default: flags |= O_RDONLY; break;
    }
    FFd = ::open(path.c_str(), flags);
    if (FFd < 0) throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(errno));
    struct stat st;
    // A directory can be opened read-only, so it is refused here. The descriptor is closed first
    // because the destructor does not run when a constructor throws.
    if (::fstat(FFd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(FFd);
        FFd = -1;
        throw EFOpenError("Cannot open file \"" + path + "\". Is a directory");
    }
}

TFileStream::~TFileStream() {
    if (FFd >= 0) ::close(FFd);
}

// Loops on partial reads and retries after EINTR, so fewer bytes than count come back only at end
// of file.
int64_t TFileStream::Read(void *buffer, int64_t count) {
    int64_t total = 0;
    auto *p = static_cast<char *>(buffer);
    while (total < count) {
        ssize_t n = ::read(FFd, p + total, size_t(count - total));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EReadError("Cannot read file \"" + FFileName + "\". " + std::strerror(errno));
        }
        if (n == 0) break;
        total += n;
    }
    return total;
}

// Loops until every byte is written, retrying after EINTR.
int64_t TFileStream::Write(const void *buffer, int64_t count) {
    int64_t total = 0;
    auto *p = static_cast<const char *>(buffer);
    while (total < count) {
        ssize_t n = ::write(FFd, p + total, size_t(count - total));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EWriteError("Cannot write file \"" + FFileName + "\". " + std::strerror(errno));
        }
        total += n;
    }
    return total;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                 : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                    : SEEK_END;
    off_t r = ::lseek(FFd, off_t(offset), whence);
    if (r < 0) throw EStreamError("Cannot seek in file \"" + FFileName + "\"");
    return int64_t(r);
}

void TFileStream::SetSize(int64_t size) {
    // ftruncate either cuts the file or extends it with zero bytes.
    if (::ftruncate(FFd, off_t(size)) != 0)
        throw EWriteError("Cannot resize file \"" + FFileName + "\". " + std::strerror(errno));
    if (Position() > size) SetPosition(size);
}
