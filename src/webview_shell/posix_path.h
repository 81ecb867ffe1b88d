#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::shell::posix_path {

// Path texts as POSIX spells them ('/' separates, nothing is looked up on disk), with the behaviour
// page authors know from Node's `path.posix`: the same text in gives the same text out.

// The last part, trailing separators ignored; `ext` is cut off its end when it ends with it and is
// not all of it ("/a/b.txt", ".txt" -> "b").
std::string basename(std::string_view path, std::string_view ext = {});
// Everything before the last part: "/a/b/" -> "/a", "a" -> ".", "/" -> "/".
std::string dirname(std::string_view path);
// The last part's extension from its last dot: "a.tar.gz" -> ".gz"; "" for ".bashrc", "a" and "..".
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);
// "." and ".." resolved as far as the text allows, repeated separators made one; a trailing separator
// is kept; "" -> ".", "/a/../.." -> "/".
std::string normalize(std::string_view path);
// The non-empty parts joined with '/' and normalised; "." when there are none.
std::string join(const std::vector<std::string>& parts);
// The parts from right to left until one is absolute, put in front of `base` when none is; then
// normalised, without a trailing separator. `base` must be absolute.
std::string resolve(const std::vector<std::string>& parts, std::string_view base);

} // namespace quorvane::shell::posix_path
