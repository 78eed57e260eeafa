/*
 * Splits a quit over two turns of the main queue: quit() notifies the prepare observers at once
 * and posts the rest, which ends in deliverWillTerminate(). Both methods check state_ before
 * acting, and it only moves forward.
 */
#include "Varn/app/QuitSequence.hpp"

#include "core/base/Log.hpp"

#include <cassert>

namespace varn {

QuitSequence::QuitSequence(TaskQueue& main, Hooks hooks)
    : main_(main), hooks_(std::move(hooks)), self_(std::make_shared<QuitSequence*>(this))
{
}

QuitSequence::~QuitSequence() = default;

void QuitSequence::quit(const std::string& reason)
{
    assert(main_.isCurrent());
    if (state_ != State::running) return;
    state_ = State::quitting;
    log::Logger("Varn", "app").notice("Quitting (" + reason + ")");

    prepare_.notify();

    // The rest on a later turn, after the prepare-for-quit observers have run.
    main_.post([weak = std::weak_ptr(self_)] {
        // If the sequence is destroyed before this turn comes, the lock fails and nothing runs.
        const auto self = weak.lock();
        if (!self) return;
        QuitSequence& sequence = **self;
        if (sequence.hooks_.endSheets) sequence.hooks_.endSheets();
        if (sequence.hooks_.terminate) sequence.hooks_.terminate();
        sequence.deliverWillTerminate();
    });
}

void QuitSequence::deliverWillTerminate()
{
    assert(main_.isCurrent());
    if (state_ == State::terminated) return;
    // Set before notifying, so an observer that calls back in here returns at once.
    state_ = State::terminated;
    willTerminate_.notify();
}

}  // namespace varn
