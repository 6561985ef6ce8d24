/*
 * Holds the process-wide staff-exclusion button state in statics. press adds a pending press up to
 * maximumPendingPresses, takePress uses one, and dropPending clears the presses and the remaining
 * exclusions. activateOnce logs and starts the button sources once per activation generation.
 * startSources starts the registered program sources at most once, until setSources or
 * resetForTesting clears the started flag. resetForTesting also raises the generation, so the next
 * activateOnce runs again.
 */
#include "tracking/StaffExclusionButton.h"

#include "tracking/StaffButtonSourcesInterface.h"
#include "tracking/TrackerEnvironmentInterface.h"
#include "util/Debug.h"

namespace tckPpl {

std::atomic<int> StaffExclusionButton::pending{0};
std::atomic<int> StaffExclusionButton::exclusionsLeft{0};
std::atomic<std::time_t> StaffExclusionButton::lastPressTime{0};
std::atomic<std::chrono::steady_clock::time_point> StaffExclusionButton::lastPressClock{std::chrono::steady_clock::now()};
std::atomic<int> StaffExclusionButton::activationGeneration{0};

namespace {

std::mutex activationLock;
int activatedGeneration = -1;
std::mutex sourcesLock;
StaffButtonSourcesInterface* programSources = nullptr;
bool sourcesStarted = false;

}

void StaffExclusionButton::press()
{
    cDebug << "Staff exclusion button pressed" << std::endl;
    int waiting = pending.load();
    // Presses past maximumPendingPresses are dropped; the loop retries only while the count is
    // below it.
    while (waiting < maximumPendingPresses && !pending.compare_exchange_weak(waiting, waiting + 1)) {
    }
}

bool StaffExclusionButton::takePress()
{
    int waiting = pending.load();
    while (waiting > 0) {
        // A failed exchange reloads waiting, so the loop retries with the fresh count and gives
        // false at 0.
        if (pending.compare_exchange_weak(waiting, waiting - 1))
            return true;
    }
    return false;
}

void StaffExclusionButton::dropPending()
{
    pending.store(0);
    exclusionsLeft.store(0);
}

void StaffExclusionButton::activateOnce(TrackerEnvironmentInterface& environment)
{
    std::lock_guard<std::mutex> guard(activationLock);
    // activatedGeneration starts at -1 and the generation at 0, so the first call always
    // activates.
    if (activatedGeneration == activationGeneration.load())
        return;
    activatedGeneration = activationGeneration.load();
    environment.logStaffButtonInfo("Bluetooth staff exclusion button is activated");
    environment.startStaffButtonSources();
}

void StaffExclusionButton::setSources(StaffButtonSourcesInterface* sources)
{
    std::lock_guard<std::mutex> guard(sourcesLock);
    programSources = sources;
    sourcesStarted = false;
}

void StaffExclusionButton::startSources()
{
    std::lock_guard<std::mutex> guard(sourcesLock);
    // Without registered sources nothing starts and sourcesStarted stays false, so a call after
    // setSources still starts them.
    if (programSources == nullptr || sourcesStarted)
        return;
    sourcesStarted = true;
    programSources->start();
}

void StaffExclusionButton::resetForTesting()
{
    std::lock_guard<std::mutex> guard(activationLock);
    pending.store(0);
    exclusionsLeft.store(0);
    lastPressTime.store(0);
    lastPressClock.store(std::chrono::steady_clock::now());
    activationGeneration.fetch_add(1);
    // activationLock is taken before sourcesLock.
    std::lock_guard<std::mutex> sourcesGuard(sourcesLock);
    sourcesStarted = false;
}

}
