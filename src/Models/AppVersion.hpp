#pragma once

#include <optional>
#include <string>
#include <string_view>

// The version texts of the running application.
namespace velkaro::AppVersion {

// "Version " and the version (or "unknown"), then " (build)" when the build is not empty.
[[nodiscard]] std::string display(const std::optional<std::string>& version,
                                  const std::optional<std::string>& build);

// The version and build this program was built with; either may be absent.
[[nodiscard]] std::optional<std::string> bundleVersion();
[[nodiscard]] std::optional<std::string> bundleBuild();

// `display` of this program's own version and build.
[[nodiscard]] std::string current();

// The form the privileged helper reports its version in: "<version> (<build>)", each part
// "unknown" when absent, so the parentheses are always there.
[[nodiscard]] std::string helperForm(const std::optional<std::string>& version,
                                     const std::optional<std::string>& build);
// `helperForm` of this program's own version and build. Compared for exact equality with
// the helper's.
[[nodiscard]] std::string helperForm();

} // namespace velkaro::AppVersion

// The two outward links of the application.
namespace velkaro::AppLinks {

// The frequently-asked-questions section of the product's web site.
[[nodiscard]] std::string_view help();
// The maker's support mailbox.
[[nodiscard]] std::string_view contact();
// The maker's web site, with the query that names the application and the About tab as
// where the visit came from; and the site's name, the link's title.
[[nodiscard]] std::string_view builder();
[[nodiscard]] std::string_view builderName();

} // namespace velkaro::AppLinks
