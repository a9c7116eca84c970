/*
 * Lists the members of a zip or tar archive and unpacks chosen ones to files through libarchive.
 * Both paths open their own reader and walk the headers once from the start, so a member is
 * identified by its zero-based position: an index into the listing is the key that extraction
 * looks up. Failures are thrown as std::runtime_error carrying libarchive's or the file's own
 * message. Extraction stages its output and renames it into place after the whole archive has been
 * read.
 */
#include "core/engine_archive.h"

#include <memory>
#include <stdexcept>

#include <QFile>
#include <QString>

#include <archive.h>
#include <archive_entry.h>

#include "base/paths.h"

namespace voxlark {
namespace {

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// The message belongs to the reader, so it is copied into the string while the reader is still
// alive; it can be null.
std::string archive_error(archive* a, const std::string& what) {
  const char* msg = archive_error_string(a);
  return what + ": " + (msg ? msg : "unknown archive error");
}

// The file name in the system's own form: UTF-16 on Windows (an ANSI name would lose a
// Japanese folder), bytes elsewhere.
[[maybe_unused]] int open_file(archive* a, const char* name) { return archive_read_open_filename(a, name, 64 * 1024); }
[[maybe_unused]] int open_file(archive* a, const wchar_t* name) { return archive_read_open_filename_w(a, name, 64 * 1024); }

// Formats and filters have to be registered before the open call. On a throw the smart pointer
// frees the reader.
ArchivePtr open_archive(const std::filesystem::path& path) {
  ArchivePtr a(archive_read_new());
  if (!a) throw std::runtime_error("cannot allocate an archive reader");
  archive_read_support_format_zip(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  archive_read_support_filter_gzip(a.get());
  archive_read_support_filter_xz(a.get());
  archive_read_support_filter_bzip2(a.get());
  if (open_file(a.get(), path.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error(a.get(), "cannot open archive " + path_to_utf8(path)));
  }
  return a;
}

// Falls back to the raw bytes when the name has no UTF-8 form, and to "" rather than null, so
// callers can build a std::string from it. The pointer belongs to the entry: use it before the
// next header is read.
const char* entry_name(archive_entry* entry) {
  const char* utf8 = archive_entry_pathname_utf8(entry);
  if (utf8) return utf8;
  const char* raw = archive_entry_pathname(entry);
  return raw ? raw : "";
}

// A tar hard link can carry the regular file type yet have no data of its own, so the type alone
// is not enough.
bool is_regular(archive_entry* entry) {
  return archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr;
}

}  // namespace

// "bin/x/tool" gives "tool", a name without a slash comes back whole, and "bin/" gives an empty
// string.
std::string member_base_name(const std::string& name) {
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::vector<ArchiveMember> list_archive(const std::filesystem::path& path) {
  ArchivePtr a = open_archive(path);
  std::vector<ArchiveMember> members;
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // A warning still leaves a usable entry; any other status ends the listing with an exception.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) throw std::runtime_error(archive_error(a.get(), "cannot read archive"));
    ArchiveMember m;
    m.name = entry_name(entry);
    m.regular = is_regular(entry);
    if (archive_entry_filetype(entry) == AE_IFLNK) {
      const char* target = archive_entry_symlink_utf8(entry);
      if (!target) target = archive_entry_symlink(entry);
      m.link_target = target ? target : "";
    }
    members.push_back(std::move(m));
    if (archive_read_data_skip(a.get()) != ARCHIVE_OK) {
      throw std::runtime_error(archive_error(a.get(), "cannot read archive"));
    }
  }
  return members;
}

void extract_archive_members(const std::filesystem::path& path,
                             const std::map<std::size_t, std::filesystem::path>& targets, const ExtractLimits& limits) {
  if (targets.empty()) return;
  // Every member goes to "<target>.part" first; the targets are replaced only at the end.
  // Members sharing a target write the same part file, so the last one wins.
  std::map<std::filesystem::path, std::filesystem::path> staged;  // target -> part
  std::size_t written = 0;
  // Removal errors are ignored so that they cannot replace the exception being passed on.
  auto discard = [&] {
    std::error_code ec;
    for (const auto& [target, part] : staged) std::filesystem::remove(part, ec);
  };
  try {
    ArchivePtr a = open_archive(path);
    archive_entry* entry = nullptr;
    std::size_t index = 0;
    std::uint64_t total = 0;
    for (;; ++index) {
      const int r = archive_read_next_header(a.get(), &entry);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN) throw std::runtime_error(archive_error(a.get(), "cannot read archive"));
      // Skipped members still advance the index, which keeps it in step with the listing.
      auto it = targets.find(index);
      if (it == targets.end()) {
        if (archive_read_data_skip(a.get()) != ARCHIVE_OK) {
          throw std::runtime_error(archive_error(a.get(), "cannot read archive"));
        }
        continue;
      }
      if (!is_regular(entry))
        throw std::runtime_error(std::string("archive member is not a plain file: ") + entry_name(entry));
      const std::filesystem::path part = utf8_to_path(path_to_utf8(it->second) + ".part");
      const std::string part_name = path_to_utf8(part);
      QFile out(QString::fromStdString(part_name));
      if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        throw std::runtime_error("cannot write " + part_name + ": " + out.errorString().toStdString());
      }
      // Recorded only once the open succeeded, so cleanup touches no part file this call did not
      // open.
      staged[it->second] = part;
      std::uint64_t member = 0;
      char buffer[64 * 1024];
      for (;;) {
        const la_ssize_t n = archive_read_data(a.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) throw std::runtime_error(archive_error(a.get(), std::string("cannot extract ") + entry_name(entry)));
        member += static_cast<std::uint64_t>(n);
        total += static_cast<std::uint64_t>(n);
        // Checked before the write, so no excess byte reaches the disk; a member of exactly the
        // limit passes.
        if (member > limits.member_bytes) {
          throw std::runtime_error(std::string("archive member ") + entry_name(entry) + " is larger than " +
                                   std::to_string(limits.member_bytes) + " bytes");
        }
        if (total > limits.total_bytes) {
          throw std::runtime_error("the archive's members are larger than " + std::to_string(limits.total_bytes) +
                                   " bytes together");
        }
        if (out.write(buffer, n) != n) {
          throw std::runtime_error("cannot write " + part_name + ": " + out.errorString().toStdString());
        }
      }
      out.close();
      if (out.error() != QFileDevice::NoError) {
        throw std::runtime_error("cannot write " + part_name + ": " + out.errorString().toStdString());
      }
      ++written;
    }
    // Counts members, not files: two members sharing a target count as two, matching the map's
    // size. Keys 0 and 7 in a five-member archive give 1 against 2 and throw.
    if (written != targets.size()) throw std::runtime_error("archive changed while it was being extracted");
    for (const auto& [target, part] : staged) {
      std::error_code ec;
      std::filesystem::rename(part, target, ec);
      if (ec) throw std::runtime_error("cannot write " + path_to_utf8(target) + ": " + ec.message());
    }
  } catch (...) {
    // The reader and the open part file were already closed by unwinding, which Windows needs
    // before a file can be removed.
    discard();
    throw;
  }
}

}  // namespace voxlark
