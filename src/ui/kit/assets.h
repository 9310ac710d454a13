#pragma once
// Where icons come from: an asset source answers the bytes of an asset path and lists paths
// under a prefix. The kit has a small bundle of its own; the program installs a source that
// serves its own icons first and hands every other path to the kit's bundle.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::ui::kit {

class AssetSource {
public:
    virtual ~AssetSource() = default;
    // The asset's bytes (static data), no asset (for the empty path), or an error.
    virtual std::expected<std::optional<std::string_view>, std::string> load(std::string_view path) const = 0;
    virtual std::expected<std::vector<std::string>, std::string> list(std::string_view prefix) const = 0;
};

// The kit's own icons.
const AssetSource& kit_assets();
// The source the kit draws icons from (the kit's bundle until the program sets its own).
const AssetSource& asset_source();
void set_asset_source(std::shared_ptr<const AssetSource> source);

}  // namespace velmor::ui::kit
