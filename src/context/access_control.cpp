#include "context/access_control.hpp"

namespace brevix::context {

AccessControlTables build_access_control_tables() {
    AccessControlTables tables;
    tables.manifests = detail::build_permission_manifests();
    tables.allowed_table = detail::build_allowed_table();
    // The denied table stays empty: nothing is ever refused on its account.
    detail::BuiltScopes scopes = detail::build_command_scopes();
    tables.command_scopes = std::move(scopes.command_scopes);
    tables.global_scopes = std::move(scopes.global_scopes);
    tables.command_scope_caches = std::move(scopes.command_scope_caches);
    tables.app_commands_governed = false;
    return tables;
}

}  // namespace brevix::context
