// The quoted form of a text that error messages show, so that invisible and
// ambiguous characters in an id can be told apart.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::disciplines {

// text between single quotes, or between double quotes when it contains a
// single quote and no double quote. Inside the quotes:
//   - a backslash and the enclosing quote get a backslash in front;
//   - tab, line feed and carriage return become \t, \n and \r;
//   - other characters of the Unicode general categories Other (Cc, Cf, Cs,
//     Co, Cn) and Separator (Zs, Zl, Zp), the space U+0020 excepted, become
//     \xhh, \uhhhh or \Uhhhhhhhh, the shortest that holds the code point, in
//     lowercase hexadecimal;
//   - each byte that is not part of well-formed UTF-8 becomes \udcXX, the
//     lone surrogate U+DC00 + byte, which no well-formed text can contain;
//   - everything else, Chinese text and emoji included, stays as it is.
std::string quoted_literal(std::string_view text);

}  // namespace kestrova::disciplines
