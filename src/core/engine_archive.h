// Reading the offline engine's release archives (ZIP or tar.gz) with libarchive. Members are
// only ever written to paths the caller chooses, so names inside an archive cannot place a
// file anywhere else; links are neither followed nor created.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace voxlark {

struct ArchiveMember {
  std::string name;         // the member's path inside the archive, as stored
  bool regular = false;     // a plain file with content (not a folder, link or device)
  std::string link_target;  // for symbolic links: the stored target, else empty
};

// Lists the members in archive order. Throws std::runtime_error for an unreadable archive.
std::vector<ArchiveMember> list_archive(const std::filesystem::path& archive);

// Writes the regular members at the given positions (indices into list_archive) to their
// target files, each replaced atomically. Throws std::runtime_error on any failure.
void extract_archive_members(const std::filesystem::path& archive,
                             const std::map<std::size_t, std::filesystem::path>& targets);

// The text after the last "/" of a member name.
std::string member_base_name(const std::string& name);

}  // namespace voxlark
