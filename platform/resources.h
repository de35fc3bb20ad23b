// Files embedded at build time, looked up by (type, id) as resources are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qm::platform {

// Registers bytes that live for the program's lifetime (called from the
// generated registration of each embedded file).
void RegisterResource(const std::string& type, int id, const uint8_t* data, size_t size);

// The bytes of a resource; raises EResNotFound ("Resource %s %d not found")
// when none is registered under that type and id.
std::span<const uint8_t> LoadResource(const std::string& type, int id);

// Whether a resource exists.
bool HasResource(const std::string& type, int id);

// Test seam: removes a registered resource.
void UnregisterResourceForTesting(const std::string& type, int id);

}  // namespace qm::platform
