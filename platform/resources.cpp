/*
 * Keeps one process-wide map from (type, id) to byte views; registration fills it, and lookups
 * hand back the stored view without copying the bytes.
 */
#include "platform/resources.h"

#include <map>
#include <utility>

#include "platform/errors.h"
#include "platform/text_format.h"

namespace qm::platform {
namespace {
// Built on the first call, so registrations that run during static initialization find it ready in
// any order.
std::map<std::pair<std::string, int>, std::span<const uint8_t>>& Table() {
    static std::map<std::pair<std::string, int>, std::span<const uint8_t>> table;
    return table;
}
}  // namespace

void RegisterResource(const std::string& type, int id, const uint8_t* data, size_t size) {
    // A second registration under the same pair replaces the first.
    Table()[{type, id}] = std::span<const uint8_t>(data, size);
}

std::span<const uint8_t> LoadResource(const std::string& type, int id) {
    auto it = Table().find({type, id});
    if (it == Table().end()) throw EResNotFound(Format("Resource %s %d not found", {type, id}));
    return it->second;
}

bool HasResource(const std::string& type, int id) { return Table().count({type, id}) != 0; }

void UnregisterResourceForTesting(const std::string& type, int id) { Table().erase({type, id}); }

}  // namespace qm::platform
