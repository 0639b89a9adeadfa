// The command table: rows added by the registrars of the command files.
// Function-local tables, because registrars in other files run during static
// initialisation in an order nobody controls.
#include <map>

#include "emu_internal.hpp"

namespace plat::emu {

namespace {

struct Tables {
    std::mutex lock;
    std::map<uint32_t, CommandDef> commands;
    std::map<std::pair<int, uint32_t>, RawDef> raw;
};

Tables &tables() {
    static Tables t;
    return t;
}

} // namespace

void registerCommand(CommandDef def) {
    Tables &t = tables();
    std::lock_guard<std::mutex> g(t.lock);
    uint32_t code = def.code;
    t.commands[code] = std::move(def);
}

void registerRaw(RawDef def) {
    Tables &t = tables();
    std::lock_guard<std::mutex> g(t.lock);
    auto key = std::make_pair(static_cast<int>(def.driver), def.ioctl);
    t.raw[key] = std::move(def);
}

// Rows are never removed, only replaced before any request runs, so the
// pointers stay valid once the registrars are done.
const CommandDef *findCommand(uint32_t code) {
    Tables &t = tables();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.commands.find(code);
    return it == t.commands.end() ? nullptr : &it->second;
}

const RawDef *findRaw(DriverKind driver, uint32_t ioctl) {
    Tables &t = tables();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.raw.find(std::make_pair(static_cast<int>(driver), ioctl));
    return it == t.raw.end() ? nullptr : &it->second;
}

CommandRegistrar::CommandRegistrar(std::initializer_list<CommandDef> defs) {
    for (const auto &d : defs)
        registerCommand(d);
}

CommandRegistrar::CommandRegistrar(std::initializer_list<RawDef> defs) {
    for (const auto &d : defs)
        registerRaw(d);
}

} // namespace plat::emu
