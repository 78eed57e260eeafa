// Where Varn keeps its files on Linux, following the XDG base directories:
// settings under $XDG_CONFIG_HOME/Kelvo, data under $XDG_DATA_HOME/Varn and
// $XDG_DATA_HOME/Kelvo (defaults ~/.config and ~/.local/share).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace varn::folders {

// $HOME; "/" when it is unset (see unavailableReason).
std::filesystem::path homeDir();
std::filesystem::path configHome();
std::filesystem::path dataHome();

std::filesystem::path kelvoConfigDir();  // $XDG_CONFIG_HOME/Kelvo
std::filesystem::path varnDataDir();     // $XDG_DATA_HOME/Varn
std::filesystem::path kelvoDataDir();    // $XDG_DATA_HOME/Kelvo

// Why the folders above cannot be placed: HOME is unset, empty or relative and an XDG
// variable does not stand in for it. nullopt when they can. Starting without them would
// write the settings and data under "/".
std::optional<std::string> unavailableReason();

// Creates `dir` and its missing parents; the folders this creates are private (0700).
// Returns false with a reason when the folder cannot be made.
bool ensurePrivateDir(const std::filesystem::path& dir, std::string* error = nullptr);

}  // namespace varn::folders
