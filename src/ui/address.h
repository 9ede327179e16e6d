// Texts put into the addresses pages link to or show (Page::set_address):
// percent-encoded as a path segment or a query's name or value is.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::ui {

// Appends text to out with every byte but the unreserved ones (letters,
// digits, "-", ".", "_", "~") written as "%XX", upper-case.
void percent_encode(std::string& out, std::string_view text);
// text encoded so: one path segment, or one name or value of a query.
std::string percent_encoded(std::string_view text);

// path with the query of the given names and values, each percent-encoded
// ("/projects?q=a%20b&page=2"); path alone without any.
std::string with_query(std::string path, const std::vector<std::pair<std::string, std::string>>& query);

}  // namespace kestrova::ui
