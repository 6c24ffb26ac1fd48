// The native build talks to no server: it exists to test the portable core,
// whose HTTP tests give the updater their own client.
#include "shell/facilities/http_client.hpp"

namespace brevix::shell::facilities {

Result<std::unique_ptr<HttpClient>> make_http_client(const HttpClientOptions&) {
    return Error{"this build has no HTTP client"};
}

}  // namespace brevix::shell::facilities
