#pragma once
// Small helpers shared by every layer: addresses, request ids, digests.

#include <string>
#include <string_view>

namespace ombrix {

// An address is user@server/resource; the resource may be missing.
std::string BareJid(std::string_view address);
std::string JidResource(std::string_view address);
std::string JidUser(std::string_view address);

// A new request id: 32 upper-case hex digits that cannot be guessed.
std::string NewId(std::string_view tag);

// MD5 of the bytes, as 32 upper-case hex digits.
std::string MD5Hex(std::string_view text);

// Every "|" becomes CR LF (language texts).
std::string PipeToLines(std::string_view text);

// A whole decimal integer ("-12", "+7"; nothing around it) within 32 bits, else def.
int StrToIntDef(std::string_view text, int def);

// The processor clock in MHz, measured over half a second on the calling thread.
unsigned CpuSpeed();

} // namespace ombrix
