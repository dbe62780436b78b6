#pragma once
// The table of host services handed to libraries (ombrix_host): the memory
// manager texts cross the boundary with, and read accessors for the stanza,
// contact and string-list handles of the current TPluginHost.

#include "plugins/abi/ombrix/plugin.h"

#include <cstdint>
#include <string>

namespace ombrix {

const ombrix_host& HostTable();

// The host's memory manager; null for a negative size.
void* HostAlloc(std::int32_t size);
void HostFree(void* block);
// A NUL-terminated copy from HostAlloc.
char* HostCopyText(const std::string& text);

} // namespace ombrix
