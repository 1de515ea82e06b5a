// The account management screen, for administrators: the server's account
// list with a Grant or Revoke button per account, and a new account by name
// and password. It only sends requests; the dispatcher applies the replies.
#pragma once

#include <functional>
#include <string>

namespace engine {
class World;
}

namespace screens {

struct AcctNameField {};
struct AcctPassField {};
// The container the account list is rebuilt in.
struct AccountListRoot {};
// A Grant or Revoke button: the account and the flag a press asks for.
struct AcctGrantToggle {
    std::string account_name;
    bool is_admin = false;
};

// "root [ADMIN] (3 ch)".
std::string account_row_text(const std::string& name, bool is_admin, std::uint64_t character_count);

// On entering `AppState::Accounts`: asks for the list, then builds the screen.
void setup_accounts(engine::World& world);
// While the screen is shown. The revision of the list it last built lives in
// the returned system, so a later visit shows the old list only once a new
// one has arrived.
std::function<void(engine::World&)> update_accounts();

}  // namespace screens
