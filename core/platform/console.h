#pragma once

namespace tessary {

// Makes standard input, output and error carry bytes as they are: UTF-8 text with "\n"
// line ends, on every system. Called once at the start of a command-line program.
void use_plain_standard_streams();

}  // namespace tessary
