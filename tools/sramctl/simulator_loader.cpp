#include "tools/sramctl/simulator_loader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

#include "platform/io/quorapi.h"
#include "sim/quorsim.h"
#include "tools/sramctl/outcome.h"

namespace sramctl {
namespace {

// The simulator's control functions, as resolved from the loaded library.
struct Controls {
// The list's names and types are declarators here, which parentheses would break.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define SRAMCTL_CONTROL_SLOT(result, name, parameters, arguments) decltype(&::name) name = nullptr;
    QUORSIM_CONTROLS(SRAMCTL_CONTROL_SLOT)
#undef SRAMCTL_CONTROL_SLOT
};

Controls controls;
bool loaded = false;
QString loaded_file;

template <typename F>
void bind(QLibrary& library, const char* name, F* slot, QString* missing)
{
    *slot = reinterpret_cast<F>(library.resolve(name));
    if (*slot == nullptr && missing->isEmpty())
        *missing = name;
}

// The first control function the library lacks; empty when it has them all.
QString bind_all(QLibrary& library, Controls& resolved)
{
    QString missing;
#define SRAMCTL_BIND(result, name, parameters, arguments)                                          \
  bind(library, #name, &resolved.name, &missing);
    QUORSIM_CONTROLS(SRAMCTL_BIND)
#undef SRAMCTL_BIND
    return missing;
}

// Where the simulator may be: named by the environment; else, relative to sramctl's own folder,
// as built when sramctl runs in its build tree (whose top holds CMake's cache), or as installed.
QStringList candidates()
{
    const QString named = qEnvironmentVariable(simulator_variable);
    if (!named.isEmpty())
        return {named};
    const QDir here(QCoreApplication::applicationDirPath());
    const QString installed = QDir::cleanPath(here.filePath(SRAMCTL_INSTALLED_SIMULATOR));
    if (!QFileInfo(here.filePath(SRAMCTL_BUILD_TREE_CACHE)).isFile())
        return {installed};
    return {QDir::cleanPath(here.filePath(SRAMCTL_BUILT_SIMULATOR)), installed};
}

template <typename F>
F need(F function)
{
    if (function == nullptr) {
        std::fputs("sramctl: the simulator's controls were used before it was loaded\n", stderr);
        std::abort();
    }
    return function;
}

}  // namespace

void load_simulator()
{
    if (loaded)
        return;
    const QStringList places = candidates();
    QString file;
    for (const QString& place : places) {
        if (QFileInfo(place).isFile()) {
            file = place;
            break;
        }
    }
    if (file.isEmpty())
        throw failed("the simulated QuorApi, which image mode needs, was not found: no " +
                     QDir::toNativeSeparators(places.join(" and no ")) + " (set " +
                     simulator_variable + " to its file)");
    const QString shown = QDir::toNativeSeparators(file);
    QLibrary library(QFileInfo(file).absoluteFilePath());
    if (!library.load())
        throw failed("cannot load the simulated QuorApi " + shown + ": " + library.errorString());
    Controls resolved;
    const QString missing = bind_all(library, resolved);
    if (!missing.isEmpty())
        throw failed(shown + " is not the simulated QuorApi: it lacks " + missing +
                     ", and image mode needs the simulator's controls");
    // The device object loads QuorApi by its bare name; that must be this library, already
    // loaded, and not a board's library found first.
    QLibrary by_name(Platform::IO::Quor::library_name);
    if (!by_name.load() || by_name.resolve("quorsim_use_image") !=
                               reinterpret_cast<QFunctionPointer>(resolved.quorsim_use_image))
        throw failed("the library's device object would not reach the simulator " + shown +
                     " but another QuorApi: " +
                     (by_name.isLoaded() ? by_name.fileName() : by_name.errorString()));
    controls = resolved;
    loaded = true;
    loaded_file = shown;
}

QString simulator_file()
{
    return loaded_file;
}

}  // namespace sramctl

using sramctl::controls;
using sramctl::need;

// The simulator's controls, as calls into the loaded simulator.
extern "C" {

// A return type and a declarator, as above.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define SRAMCTL_CALL(result, name, parameters, arguments)                                          \
  result name parameters                                                                           \
  {                                                                                                \
    return need(controls.name) arguments;                                                          \
  }
// NOLINTEND(bugprone-macro-parentheses)
QUORSIM_CONTROLS(SRAMCTL_CALL)
#undef SRAMCTL_CALL

}  // extern "C"
