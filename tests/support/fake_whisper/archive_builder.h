// Builds ZIP and tar.gz archives for the offline engine's tests, including members that a
// well-behaved archive would never hold (paths leaving the folder, links).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

namespace voxlark::test {

// One archive member. `directory` takes precedence over `symlink_to`, and either one makes
// build_archive ignore `data`. With a name alone the member is an empty file.
struct ArchiveEntrySpec {
  ArchiveEntrySpec(std::string name_, std::string data_ = {}, std::string symlink_to_ = {}, bool directory_ = false)
      : name(std::move(name_)), data(std::move(data_)), symlink_to(std::move(symlink_to_)), directory(directory_) {}
  std::string name;
  std::string data;
  std::string symlink_to;  // non-empty: a symbolic link member instead of a file
  bool directory = false;
};

enum class ArchiveFormat { Zip, TarGz };

// Writes the members in the given order, duplicates included. Throws std::runtime_error when the
// file cannot be opened or a header is refused, after freeing the libarchive objects; a partly
// written file may remain.
inline void build_archive(const std::filesystem::path& path, ArchiveFormat format,
                          const std::vector<ArchiveEntrySpec>& entries) {
  archive* a = archive_write_new();
  if (format == ArchiveFormat::Zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  }
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
    std::string err = archive_error_string(a);
    archive_write_free(a);
    throw std::runtime_error("cannot create archive: " + err);
  }
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    // The name is passed on unchecked, so "../x" reaches libarchive as it stands.
    archive_entry_set_pathname(entry, e.name.c_str());
    if (e.directory) {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
    } else if (!e.symlink_to.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.symlink_to.c_str());
      archive_entry_set_perm(entry, 0777);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0755);
      // Must be known before the header is written, because a tar header holds the size and
      // libarchive takes no more data than it announces.
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    }
    if (archive_write_header(a, entry) != ARCHIVE_OK) {
      std::string err = archive_error_string(a);
      archive_entry_free(entry);
      archive_write_free(a);
      throw std::runtime_error("cannot add " + e.name + ": " + err);
    }
    // Only a regular file with content has a body; for the others the header is the whole member.
    if (!e.data.empty() && e.symlink_to.empty() && !e.directory) {
      archive_write_data(a, e.data.data(), e.data.size());
    }
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive, such as the ZIP central directory, without which
  // readers could not open it.
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace voxlark::test
