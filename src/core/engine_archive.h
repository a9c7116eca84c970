// Reading the offline engine's release archives (ZIP or tar.gz) with libarchive. Members are
// only ever written to paths the caller chooses, so names inside an archive cannot place a
// file anywhere else; links are neither followed nor created.
#pragma once

#include <cstdint>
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

// Caps on what one extraction writes, counted in bytes actually decompressed (the sizes an
// archive announces are not trusted). An engine program or library is a few MiB.
struct ExtractLimits {
  std::uint64_t member_bytes = 256ull << 20;  // any one member
  std::uint64_t total_bytes = 512ull << 20;   // all extracted members together
};

// Writes the regular members at the given positions (indices into list_archive) to their
// target files. Nothing is replaced until every member is whole: on any failure (including a
// member or the total above `limits`) the existing files stay as they were and
// std::runtime_error is thrown.
void extract_archive_members(const std::filesystem::path& archive,
                             const std::map<std::size_t, std::filesystem::path>& targets,
                             const ExtractLimits& limits = {});

// The text after the last "/" of a member name.
std::string member_base_name(const std::string& name);

}  // namespace voxlark
