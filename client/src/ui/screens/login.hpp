// The login screen: account name and password, log in or create an account,
// and whether the account name is remembered for the next visit. It only sends
// requests; the dispatcher applies the replies.
#pragma once

namespace engine {
class World;
}

namespace screens {

struct AccountField {};
struct PasswordField {};
// The square inside the Remember Name box.
struct RememberDot {};
struct CreateAccountButton {};

// On entering `AppState::Login`.
void setup_login(engine::World& world);
// While the login screen is shown: its buttons and the Enter key.
void update_login(engine::World& world);
// The dot follows `Options.remember_name`.
void update_remember_dot(engine::World& world);
// The Create Account button is shown only while the server allows it.
void update_create_button(engine::World& world);

}  // namespace screens
