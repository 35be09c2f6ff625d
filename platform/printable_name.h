// How every program shows a file or entry name to the user. Names come from archives, file
// systems and command lines, so they may hold anything: control bytes and broken UTF-8 are
// shown as \xHH and a backslash as \\, so a name can neither drive the terminal nor fake a
// report line. Valid UTF-8 passes unchanged: "Lied für dich.mp3" stays readable.
#pragma once

#include <string>
#include <string_view>

namespace sdf {

std::string PrintableName(std::string_view text);

}  // namespace sdf
