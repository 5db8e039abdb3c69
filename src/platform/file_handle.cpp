/*
 * Implements FileHandle over a replaceable table of system calls (native unless a test installs
 * its own) and a fixed registry of open handles that CloseAll walks on a fatal exit. Each
 * successful open, create or adoption stores the names, forgets the cached position and enters the
 * registry; Close and destruction leave it. The cached position position_ lets Seek and Tell skip
 * system calls and drops to -1 after any failed call. Temporary files adopted from a FolderHandle
 * are removed through that folder's handle and leaf, not by recorded name.
 */
#include "platform/file_handle.h"
#include "platform/dest_folder.h"

#include <array>
#include <cstring>

#include "platform/charset.h"
#include "platform/file_handle_calls.h"
#include "platform/process.h"
#include "runtime/error_state.h"
#include "runtime/front_end.h"

namespace kez {

// The front end's prompt may make system calls of its own, so the error of the failed write is
// saved and restored for WriteError or whatever reports next.
bool AskRetryWrite(std::string_view name) {
    const uint32_t lastError = LastSystemError();
    const bool retry = CurrentFrontEnd().AskRetryWrite(name);
    SetLastSystemError(lastError);
    return retry;
}

namespace {

// Register gives up silently once all 256 slots are filled.
constexpr size_t kRegistrySlots = 256;
// Pipes and character devices refuse larger reads on some systems.
constexpr uint32_t kStreamReadLimit = 20000;
// Keeps every single read and write within the platform's 32-bit signed counts.
constexpr size_t kMaxTransfer = 0x7FFFF000;

std::array<FileHandle*, kRegistrySlots> registry{};
// Nonzero while CloseAll runs; Close then keeps a handle whose close failed in its slot, so
// CloseAll can count it as not closed.
uint32_t closingAll = 0;
const FileSystemCalls* callsOverride = nullptr;

const FileSystemCalls& Calls() { return CurrentFileSystemCalls(); }

// The view up to its first zero unit: names may come from zero-terminated buffers.
template <typename Char>
std::basic_string_view<Char> UpToZero(std::basic_string_view<Char> s) {
    const size_t zero = s.find(Char{0});
    return zero == s.npos ? s : s.substr(0, zero);
}

// Each form must leave room for the terminating zero: 1023 units at most.
bool NameFits(std::string_view name, std::u16string_view wideName) {
    return name.size() < kFileNameBufferSize && wideName.size() < kFileNameBufferSize;
}

// The name a failure message shows: the 8-bit name asked for, or the 16-bit one
// converted into `buffer` (the recorded names may still be the previous file's).
std::string_view NameForMessage(std::string_view name, std::u16string_view wideName,
                                std::span<char, kFileNameBufferSize> buffer) {
    name = UpToZero(name);
    if (!name.empty()) return name;
    if (!SystemWideToAnsi(wideName, buffer)) buffer[0] = 0;
    return buffer.data();
}

}  // namespace

bool SystemWideToAnsi(std::u16string_view wide, std::span<char> out) {
    if (out.empty()) return false;
    wide = UpToZero(wide);
    if (wide.size() >= kFileNameBufferSize) {
        out[0] = 0;
        return false;
    }
    // WideToAnsi and AnsiToWide take zero-terminated input, so the view is copied into a
    // terminated local buffer first; an over-long input fails with an empty output instead of
    // converting a cut name.
    char16_t terminated[kFileNameBufferSize];
    wide.copy(terminated, wide.size());
    terminated[wide.size()] = 0;
    return WideToAnsi(terminated, out);
}

bool SystemAnsiToWide(std::string_view ansi, std::span<char16_t> out) {
    if (out.empty()) return false;
    ansi = UpToZero(ansi);
    if (ansi.size() >= kFileNameBufferSize) {
        out[0] = 0;
        return false;
    }
    char terminated[kFileNameBufferSize];
    ansi.copy(terminated, ansi.size());
    terminated[ansi.size()] = 0;
    return AnsiToWide(terminated, out);
}

const FileSystemCalls& CurrentFileSystemCalls() {
    return callsOverride != nullptr ? *callsOverride : NativeFileSystemCalls();
}

const FileSystemCalls* SetFileSystemCallsForTest(const FileSystemCalls* calls) {
    const FileSystemCalls* previous = callsOverride;
    callsOverride = calls;
    return previous;
}

void FileHandle::CloseOnDestruction() {
    if (IsOpen()) {
        if (created_) CloseAndDelete();
        // Kept output (deleteOnAbort false) is still closed: the handle must not leak.
        if (IsOpen()) Close();
    }
    // A slot left filled by a failed close must not outlive the object.
    Unregister();
}

// Precondition: both views hold at most 1023 units (callers check NameFits or cut first). An empty
// 8-bit name is derived from the wide one, and is left empty when that conversion fails.
void FileHandle::StoreNames(std::string_view name, std::u16string_view wideName) {
    // The names may be this object's own (a file opened again by its recorded names).
    if (wideName.data() != wideName_) wideName.copy(wideName_, wideName.size());
    wideName_[wideName.size()] = 0;
    if (!name.empty()) {
        if (name.data() != name_) name.copy(name_, name.size());
        name_[name.size()] = 0;
    } else if (!SystemWideToAnsi(wideName, name_)) {
        name_[0] = 0;
    }
}

void FileHandle::Register() {
    // A handle already present is not entered twice, so reopening the same object keeps one slot.
    for (FileHandle*& slot : registry)
        if (slot == this) return;
    for (FileHandle*& slot : registry) {
        if (slot == nullptr) {
            slot = this;
            return;
        }
    }
    // All slots taken: the file works normally but CloseAll will not see it.
}

void FileHandle::Unregister() {
    for (FileHandle*& slot : registry) {
        if (slot == this) {
            slot = nullptr;
            return;
        }
    }
}

bool FileHandle::Open(std::string_view name, std::u16string_view wideName, bool update,
                      bool shared) {
    name = UpToZero(name);
    wideName = UpToZero(wideName);
    // created_ is cleared up front, while the handle and names are replaced only after the call
    // succeeds, so a failed open keeps the previous file's state.
    created_ = false;
    if (!NameFits(name, wideName)) return false;
    const intptr_t handle = Calls().open(name, wideName, update, shared || sharedWrite);
    if (handle == kInvalidHandle) return false;
    handle_ = handle;
    ForgetPosition();
    StoreNames(name, wideName);
    Register();
    return true;
}

bool FileHandle::OpenOrReport(std::string_view name, std::u16string_view wideName) {
    if (Open(name, wideName, false, false)) return true;
    char shown[kFileNameBufferSize];
    ReportOpenFailed(NameForMessage(name, wideName, shown));
    return false;
}

bool FileHandle::Create(std::string_view name, std::u16string_view wideName) {
    name = UpToZero(name);
    wideName = UpToZero(wideName);
    created_ = true;
    if (!NameFits(name, wideName)) return false;
    // Unlike Open, the result and the names are stored before checking: after a failed create the
    // object is closed, names the file it tried, and created_ stays true.
    handle_ = Calls().create(name, wideName);
    ForgetPosition();
    StoreNames(name, wideName);
    if (handle_ == kInvalidHandle) return false;
    Register();
    return true;
}

bool FileHandle::CreateNew(std::string_view name, std::u16string_view wideName) {
    name = UpToZero(name);
    wideName = UpToZero(wideName);
    if (!NameFits(name, wideName)) return false;
    const intptr_t handle = Calls().createNew(name, wideName);
    // Nothing is changed until createNew succeeds, so a taken name leaves the object as it was.
    if (handle == kInvalidHandle) return false;
    created_ = true;
    handle_ = handle;
    ForgetPosition();
    StoreNames(name, wideName);
    Register();
    return true;
}

bool FileHandle::CreateOrReport(std::string_view name, std::u16string_view wideName) {
    if (Create(name, wideName)) return true;
    Errors().Record(kExitCreate);
    char shown[kFileNameBufferSize];
    ReportCreateFailed(NameForMessage(name, wideName, shown));
    return false;
}

bool FileHandle::Close() {
    bool ok = true;
    if (IsOpen()) {
        ok = Calls().close(handle_);
        // Outside CloseAll the object leaves the registry even when the close failed, so a failed
        // close outside CloseAll leaves no slot behind.
        if (ok || closingAll == 0) Unregister();
        handle_ = kInvalidHandle;
        ForgetPosition();
        if (!ok && reportErrors) {
            // Bumped before CloseError ends the run, so a FilePositionGuard that still runs
            // afterwards does not seek on the closed handle.
            closeGeneration_++;
            CloseError(name_);
        }
    }
    // Counted on every call, even with nothing open, so each Close invalidates outstanding
    // FilePositionGuards.
    closeGeneration_++;
    return ok;
}

bool FileHandle::CloseAndDelete() {
    if (tempFolder_ != kInvalidHandle) {
        // A temporary file always goes: what it would have replaced is still in place.
        if (IsOpen()) Close();
        // Removed by leaf relative to the folder handle, never by name_, which AdoptTemporary set
        // to the shown final name rather than the temporary one.
        const bool removed = RemoveInFolder(tempFolder_, tempLeaf_);
        // Clearing the folder and created_ stops a later CloseAndDelete or CloseAll from removing
        // it a second time.
        tempFolder_ = kInvalidHandle;
        created_ = false;
        ClearPendingTemporary();
        return removed;
    }
    if (!deleteOnAbort) return false;
    if (IsOpen()) Close();
    return RemoveFile(name_, wideName_);
}

void FileHandle::AdoptTemporary(intptr_t handle, intptr_t folder, std::string_view leaf,
                                std::string_view shownName) {
    handle_ = handle;
    created_ = true;
    ForgetPosition();
    // The leaf is cut to 63 bytes plus a zero to fit tempLeaf_.
    const size_t n = leaf.size() < sizeof tempLeaf_ ? leaf.size() : sizeof tempLeaf_ - 1;
    leaf.copy(tempLeaf_, n);
    tempLeaf_[n] = 0;
    tempFolder_ = folder;
    shownName = UpToZero(shownName);
    // Cut to 1023 characters to meet StoreNames' size precondition.
    if (shownName.size() >= kFileNameBufferSize) shownName = shownName.substr(0, kFileNameBufferSize - 1);
    StoreNames(shownName, {});
    // Lets the signal path remove the temporary file if the process ends before it is kept or
    // removed.
    SetPendingTemporary(folder, tempLeaf_);
    Register();
}

bool FileHandle::SetHandleAttributes(uint32_t attributes) {
    return IsOpen() && SetCreatedAttributesNative(handle_, attributes);
}

void FileHandle::KeepTemporary() {
    // With tempFolder_ and created_ cleared, destruction and CloseAll only close the file and no
    // longer remove it.
    tempFolder_ = kInvalidHandle;
    created_ = false;
    ClearPendingTemporary();
}

int32_t FileHandle::Read(void* buffer, size_t size) {
    const FileSystemCalls& calls = Calls();
    // Capped at kMaxTransfer so the count read always fits int32_t.
    const uint32_t wanted = static_cast<uint32_t>(size < kMaxTransfer ? size : kMaxTransfer);
    uint32_t done = 0;
    int32_t result = -1;
    if (calls.read(handle_, buffer, wanted, &done)) {
        result = static_cast<int32_t>(done);
        if (position_ >= 0) position_ += done;
    } else {
        position_ = -1;
        // Example: a failed 65536-byte read from a pipe is retried once with 20000 bytes; the
        // result is that read's count, or -1. The position stays unknown either way.
        if (wanted > kStreamReadLimit && IsStreamDevice()) {
            done = 0;
            if (calls.read(handle_, buffer, kStreamReadLimit, &done))
                result = static_cast<int32_t>(done);
        }
    }
    if (result < 0 && reportErrors) ReadError(name_);
    return result;
}

uint8_t FileHandle::ReadByte() {
    // End of file and a failed read both give 0, indistinguishable from a zero byte.
    uint8_t byte = 0;
    Read(&byte, 1);
    return byte;
}

void FileHandle::Write(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // Example: 0x80000000 bytes go as 0x7FFFF000 and then 0x1000; each piece is retried until
        // it succeeds or WriteError ends the run.
        const uint32_t chunk = static_cast<uint32_t>(size < kMaxTransfer ? size : kMaxTransfer);
        for (;;) {
            uint32_t written = 0;
            if (Calls().write(handle_, bytes, chunk, &written)) {
                // The cache advances by the whole piece: a successful write call counts as having
                // written all of it.
                if (position_ >= 0) position_ += chunk;
                break;
            }
            position_ = -1;
            // Without reporting, the rest of the buffer is dropped unwritten.
            if (!reportErrors) return;
            if (!AskRetryWrite(name_)) WriteError(name_);
            // Rewrite the whole piece from where the failed write began.
            if (written > 0 && written < chunk) Seek(Tell() - written, kSeekBegin);
        }
        bytes += chunk;
        size -= chunk;
    }
}

bool FileHandle::TrySeek(int64_t offset, int origin) {
    if (!IsOpen()) return true;
    if (offset < 0 && (origin == kSeekCurrent || origin == kSeekEnd)) {
        // Made absolute first: some systems refuse negative relative moves.
        const int64_t base = origin == kSeekCurrent ? Tell() : Size();
        if (base < 0) return false;
        offset += base;
        origin = kSeekBegin;
    }
    // The pointer is already there: a regular file needs no call (a stream never has a
    // known position).
    if (origin == kSeekBegin && position_ >= 0 && offset == position_) return true;
    int64_t position = 0;
    if (!Calls().seek(handle_, offset, origin, &position)) {
        position_ = -1;
        return false;
    }
    // The system's resulting position refreshes the cache, so an immediate Tell needs no call.
    position_ = position;
    return true;
}

bool FileHandle::Seek(int64_t offset, int origin) {
    const bool ok = TrySeek(offset, origin);
    if (!ok && reportErrors) SeekError(name_);
    return ok;
}

int64_t FileHandle::Tell() {
    if (position_ >= 0) return position_;
    int64_t position = 0;
    if (!Calls().seek(handle_, 0, kSeekCurrent, &position)) {
        if (reportErrors) SeekError(name_);
        return -1;
    }
    position_ = position;
    return position;
}

int64_t FileHandle::Size() {
    // The guard captures the position via Tell and restores it on return; seeking to the end and
    // asking where the pointer is yields the length.
    FilePositionGuard guard(*this);
    Seek(0, kSeekEnd);
    return Tell();
}

bool FileHandle::Truncate() { return Calls().truncate(handle_); }

void FileHandle::ReserveSize(int64_t size) {
    // Moving the pointer to `size` and ending the file there sets the length; reserved_ tells
    // TrimReserved that a tail beyond the data written must be cut later.
    if (!ReservesFileSpace() || !TrySeek(size, kSeekBegin)) return;
    reserved_ = true;
    Truncate();
    Seek(0, kSeekBegin);
}

// Without a reservation nothing lies beyond the written data, so success needs no call.
bool FileHandle::TrimReserved() { return !reserved_ || Truncate(); }

namespace {

// The UTC file time of a record that holds a real time, else null.
const uint64_t* PresentTime(const TimeRecord* record, uint64_t& storage) {
    // Year 0 marks an unset record; a date ToFileTime cannot convert also gives null, which leaves
    // that time unchanged.
    if (record == nullptr || record->year == 0) return nullptr;
    return ToFileTime(*record, storage) ? &storage : nullptr;
}

}  // namespace

bool FileHandle::SetTimes(const TimeRecord* mtime, const TimeRecord* ctime,
                          const TimeRecord* atime) {
    // Each time gets its own storage because all three pointers are passed together in one call.
    uint64_t m = 0, c = 0, a = 0;
    return Calls().setTimes(handle_, PresentTime(mtime, m), PresentTime(ctime, c),
                            PresentTime(atime, a));
}

bool FileHandle::SetAttributes(uint32_t attributes) {
    return WriteAttributes(name_, wideName_, attributes);
}

bool FileHandle::SetUnixMode(uint32_t mode) {
    if (!IsOpen()) return false;
    return tempFolder_ != kInvalidHandle ? SetCreatedModeNative(handle_, mode) : SetUnixModeNative(handle_, mode);
}

bool FileHandle::IsStreamDevice() {
    // A temporary file is one this run created: a plain file, no question needed.
    if (!IsOpen() || tempFolder_ != kInvalidHandle) return false;
    const FileKind kind = Calls().kind(handle_);
    return kind == FileKind::kCharacter || kind == FileKind::kPipe;
}

bool FileHandle::CloseAll() {
    closingAll++;
    bool allClosed = true;
    for (FileHandle*& slot : registry) {
        FileHandle* file = slot;
        if (file == nullptr) continue;
        // Reporting goes off first so a failure cannot end the run in the middle of closing the
        // rest.
        file->reportErrors = false;
        const bool ok = file->created_ ? file->CloseAndDelete() : file->Close();
        if (ok) {
            // A failed close stayed registered (closingAll is set), so only success empties the
            // slot here.
            slot = nullptr;
        } else {
            allClosed = false;
        }
    }
    closingAll--;
    return allClosed;
}

// The position is read with Tell at construction, hence the precondition that the file is open.
FilePositionGuard::FilePositionGuard(FileHandle& file)
    : file_(file), position_(file.Tell()), generation_(file.CloseGeneration()) {}

FilePositionGuard::~FilePositionGuard() {
    // Restores only when no Close happened in between, so a guard never seeks on a handle that was
    // closed, and perhaps reopened, meanwhile.
    if (file_.CloseGeneration() == generation_) file_.Seek(position_, kSeekBegin);
}

bool ResetAttributes(std::string_view name, std::u16string_view wideName) {
    // On POSIX 0 lacks read-only, so the owner may write again.
    return WriteAttributes(name, wideName, 0);
}

}  // namespace kez
