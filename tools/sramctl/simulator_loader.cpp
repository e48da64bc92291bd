#include "tools/sramctl/simulator.h"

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
    decltype(&::quorsim_xram_size) quorsim_xram_size = nullptr;
    decltype(&::quorsim_xram) quorsim_xram = nullptr;
    decltype(&::quorsim_reset) quorsim_reset = nullptr;
    decltype(&::quorsim_use_image) quorsim_use_image = nullptr;
    decltype(&::quorsim_last_error) quorsim_last_error = nullptr;
    decltype(&::quorsim_hold_image) quorsim_hold_image = nullptr;
    decltype(&::quorsim_release_image) quorsim_release_image = nullptr;
    decltype(&::quorsim_claim_image) quorsim_claim_image = nullptr;
    decltype(&::quorsim_image_in_use) quorsim_image_in_use = nullptr;
    decltype(&::quorsim_last_cause) quorsim_last_cause = nullptr;
    decltype(&::quorsim_last_call) quorsim_last_call = nullptr;
    decltype(&::quorsim_fail_at) quorsim_fail_at = nullptr;
    decltype(&::quorsim_clear_faults) quorsim_clear_faults = nullptr;
    decltype(&::quorsim_busy) quorsim_busy = nullptr;
    decltype(&::quorsim_apply_faults) quorsim_apply_faults = nullptr;
    decltype(&::quorsim_cut_power_after) quorsim_cut_power_after = nullptr;
    decltype(&::quorsim_restore_power) quorsim_restore_power = nullptr;
    decltype(&::quorsim_powered) quorsim_powered = nullptr;
    decltype(&::quorsim_counters) quorsim_counters = nullptr;
    decltype(&::quorsim_set_write_observer) quorsim_set_write_observer = nullptr;
    decltype(&::quorsim_overlaps) quorsim_overlaps = nullptr;
    decltype(&::quorsim_set_logging) quorsim_set_logging = nullptr;
    decltype(&::quorsim_call_count) quorsim_call_count = nullptr;
    decltype(&::quorsim_call) quorsim_call = nullptr;
    decltype(&::quorsim_calls_dropped) quorsim_calls_dropped = nullptr;
    decltype(&::quorsim_clear_log) quorsim_clear_log = nullptr;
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

#define SRAMCTL_BIND(name) bind(library, #name, &resolved.name, &missing)

// The first control function the library lacks; empty when it has them all.
QString bind_all(QLibrary& library, Controls& resolved)
{
    QString missing;
    SRAMCTL_BIND(quorsim_xram_size);
    SRAMCTL_BIND(quorsim_xram);
    SRAMCTL_BIND(quorsim_reset);
    SRAMCTL_BIND(quorsim_use_image);
    SRAMCTL_BIND(quorsim_last_error);
    SRAMCTL_BIND(quorsim_hold_image);
    SRAMCTL_BIND(quorsim_release_image);
    SRAMCTL_BIND(quorsim_claim_image);
    SRAMCTL_BIND(quorsim_image_in_use);
    SRAMCTL_BIND(quorsim_last_cause);
    SRAMCTL_BIND(quorsim_last_call);
    SRAMCTL_BIND(quorsim_fail_at);
    SRAMCTL_BIND(quorsim_clear_faults);
    SRAMCTL_BIND(quorsim_busy);
    SRAMCTL_BIND(quorsim_apply_faults);
    SRAMCTL_BIND(quorsim_cut_power_after);
    SRAMCTL_BIND(quorsim_restore_power);
    SRAMCTL_BIND(quorsim_powered);
    SRAMCTL_BIND(quorsim_counters);
    SRAMCTL_BIND(quorsim_set_write_observer);
    SRAMCTL_BIND(quorsim_overlaps);
    SRAMCTL_BIND(quorsim_set_logging);
    SRAMCTL_BIND(quorsim_call_count);
    SRAMCTL_BIND(quorsim_call);
    SRAMCTL_BIND(quorsim_calls_dropped);
    SRAMCTL_BIND(quorsim_clear_log);
    return missing;
}

#undef SRAMCTL_BIND

Failure failed(const QString& message)
{
    return Failure{exit_failed, message, QJsonValue::Null, QJsonValue::Null};
}

// Where the simulator may be: named by the environment, or as built and as installed, each
// relative to sramctl's own folder.
QStringList candidates()
{
    const QString named = qEnvironmentVariable(simulator_variable);
    if (!named.isEmpty())
        return {named};
    const QDir here(QCoreApplication::applicationDirPath());
    return {QDir::cleanPath(here.filePath(SRAMCTL_BUILT_SIMULATOR)),
            QDir::cleanPath(here.filePath(SRAMCTL_INSTALLED_SIMULATOR))};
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

uint32_t quorsim_xram_size(void)
{
    return need(controls.quorsim_xram_size)();
}
unsigned char* quorsim_xram(void)
{
    return need(controls.quorsim_xram)();
}
void quorsim_reset(void)
{
    need(controls.quorsim_reset)();
}
int quorsim_use_image(const char* path, uint32_t flags)
{
    return need(controls.quorsim_use_image)(path, flags);
}
const char* quorsim_last_error(void)
{
    return need(controls.quorsim_last_error)();
}
int quorsim_hold_image(uint32_t wait_ms)
{
    return need(controls.quorsim_hold_image)(wait_ms);
}
void quorsim_release_image(void)
{
    need(controls.quorsim_release_image)();
}
int quorsim_claim_image(uint32_t wait_ms, int force)
{
    return need(controls.quorsim_claim_image)(wait_ms, force);
}
int quorsim_image_in_use(void)
{
    return need(controls.quorsim_image_in_use)();
}
const char* quorsim_last_cause(void)
{
    return need(controls.quorsim_last_cause)();
}
int quorsim_last_call(int32_t entry, struct QuorSimCall* call)
{
    return need(controls.quorsim_last_call)(entry, call);
}
int quorsim_fail_at(int32_t entry, uint32_t nth, int32_t result, int store_anyway)
{
    return need(controls.quorsim_fail_at)(entry, nth, result, store_anyway);
}
void quorsim_clear_faults(void)
{
    need(controls.quorsim_clear_faults)();
}
void quorsim_busy(uint32_t count)
{
    need(controls.quorsim_busy)(count);
}
int quorsim_apply_faults(const char* settings)
{
    return need(controls.quorsim_apply_faults)(settings);
}
void quorsim_cut_power_after(uint64_t bytes)
{
    need(controls.quorsim_cut_power_after)(bytes);
}
void quorsim_restore_power(void)
{
    need(controls.quorsim_restore_power)();
}
int quorsim_powered(void)
{
    return need(controls.quorsim_powered)();
}
void quorsim_counters(struct QuorSimCounters* counters)
{
    need(controls.quorsim_counters)(counters);
}
void quorsim_set_write_observer(QuorSimWriteObserver observer, void* context)
{
    need(controls.quorsim_set_write_observer)(observer, context);
}
uint64_t quorsim_overlaps(void)
{
    return need(controls.quorsim_overlaps)();
}
void quorsim_set_logging(int on)
{
    need(controls.quorsim_set_logging)(on);
}
uint32_t quorsim_call_count(void)
{
    return need(controls.quorsim_call_count)();
}
int quorsim_call(uint32_t i, struct QuorSimCall* call)
{
    return need(controls.quorsim_call)(i, call);
}
uint64_t quorsim_calls_dropped(void)
{
    return need(controls.quorsim_calls_dropped)();
}
void quorsim_clear_log(void)
{
    need(controls.quorsim_clear_log)();
}

}  // extern "C"
