// The values fixed when the program is built: Google's endpoint hosts and the built-in OAuth
// client.
#pragma once

#include <string>

namespace brimloft {

// Each host is "scheme://host[:port]" without a path.
struct GoogleEndpoints {
    std::string authorizeHost;  // OAuth consent page
    std::string tokenHost;      // OAuth token endpoint
    std::string uploadHost;     // Drive's upload endpoint
    std::string apiHost;        // Drive's REST interface
    std::string viewerHost;     // Drive's web viewer, for links formed from a file id

    // The hosts the program was built with (Google's own unless the build says otherwise).
    static GoogleEndpoints built();
};

// The OAuth client the program was built with; both texts are empty when none was set.
std::string builtInClientId();
std::string builtInClientSecret();

}  // namespace brimloft
