// The title screen: the state the program starts in, with the way to the
// server choice, the information screen, the settings and out of the program.
#pragma once

namespace engine {
class World;
}

namespace screens {

// On entering `AppState::Intro`: the title, four buttons and the notice line.
void setup_intro(engine::World& world);
// While the title screen is shown: acts on its four buttons.
void update_intro(engine::World& world);

}  // namespace screens
