#include "Varn/vision/VisionEngine.hpp"

#include "Varn/vision/ColourSignature.hpp"
#include "Varn/vision/FEARHotPathTracker.hpp"
#include "Varn/vision/OSNetReIDProvider.hpp"
#include "Varn/vision/VisionHotPathTracker.hpp"
#include "core/base/Clock.hpp"
#include "core/base/Log.hpp"
#include "core/base/SerialQueue.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace varn {

namespace {

const log::Logger visionEngineLog("vision", "engine");

// The people's boxes in top-left space, in the same order.
std::vector<NormalizedBox> peopleBoxes(const std::vector<DetectedPerson>& people)
{
    std::vector<NormalizedBox> boxes;
    for (const auto& p : people) boxes.push_back(NormalizedBox::fromRect(p.boundingBox));
    return boxes;
}

}  // namespace

// ---- LatestFrameBox ----

bool LatestFrameBox::offer(const CameraFrame& frame)
{
    std::optional<Pending> released;  // an unprocessed frame is released outside the lock
    std::lock_guard lock(mutex_);
    released = std::exchange(pending_, Pending{frame, generation_});
    if (busy_) return false;
    busy_ = true;
    return true;
}

std::optional<LatestFrameBox::Pending> LatestFrameBox::takeOrFinish()
{
    std::lock_guard lock(mutex_);
    if (!pending_) {
        busy_ = false;
        return std::nullopt;
    }
    return std::exchange(pending_, std::nullopt);
}

int LatestFrameBox::bumpGeneration()
{
    std::lock_guard lock(mutex_);
    ++generation_;
    pending_.reset();
    return generation_;
}

bool LatestFrameBox::busy() const
{
    std::lock_guard lock(mutex_);
    return busy_;
}

bool LatestFrameBox::hasPending() const
{
    std::lock_guard lock(mutex_);
    return pending_.has_value();
}

// ---- construction ----

std::unique_ptr<HotPathTracker> VisionEngine::makeHotPathTracker(const ModelSearchPath& models, HotPathChoice choice)
{
    if (choice == HotPathChoice::fear) return std::make_unique<FEARHotPathTracker>(models, 0.7f);
    return std::make_unique<VisionHotPathTracker>();
}

VisionEngine::Parts VisionEngine::standardParts(const ModelSearchPath& models, HotPathChoice choice)
{
    Parts parts;
    parts.hotPath = makeHotPathTracker(models, choice);
    parts.analyzer = std::make_unique<ModelFrameAnalyzer>(models);
    parts.makeHotPathTracker = [models](HotPathChoice c) { return makeHotPathTracker(models, c); };
    parts.makeReIDProvider = [models]() -> std::unique_ptr<ReIDEmbeddingProvider> {
        return std::make_unique<OSNetReIDProvider>(models);
    };
    return parts;
}

std::shared_ptr<VisionEngine> VisionEngine::create(Parts parts)
{
    // Tasks on the vision queue hold the engine (weak_from_this) only while they run; the
    // handles given out hold it through this owner, whose end stops and joins that work first.
    struct Owner {
        std::shared_ptr<VisionEngine> engine;
        ~Owner() { engine->shutdown(); }
    };
    auto owner = std::make_shared<Owner>();
    owner->engine = std::shared_ptr<VisionEngine>(new VisionEngine(std::move(parts)));
    return std::shared_ptr<VisionEngine>(owner, owner->engine.get());
}

VisionEngine::VisionEngine(Parts parts)
    : ownQueue_(parts.queue ? nullptr : std::make_shared<SerialQueue>(queueName)),
      queue_(parts.queue ? std::move(parts.queue) : std::shared_ptr<TaskQueue>(ownQueue_)),
      hostTime_(parts.hostTime ? std::move(parts.hostTime) : std::function<double()>(hostTimeSec)),
      analyzer_(std::move(parts.analyzer)),
      makeHotPathTracker_(std::move(parts.makeHotPathTracker)),
      makeReIDProvider_(std::move(parts.makeReIDProvider)),
      modelProblem_(analyzer_ ? analyzer_->modelProblem() : std::string()),
      hotPath_(std::move(parts.hotPath)),
      identity_(SubjectIdentityConfig::visionEngine()),
      template_(ReIDTemplateConfig::visionEngine()),
      colourTemplate_(ReIDTemplateConfig::visionEngine()),
      motionEstimator_(parts.motionEstimator ? std::move(parts.motionEstimator)
                                             : std::make_unique<FrameMotionEstimator>())
{
    if (!modelProblem_.empty()) visionEngineLog.error("vision engine: " + modelProblem_);
}

VisionEngine::~VisionEngine() { shutdown(); }

void VisionEngine::shutdown()
{
    stopped_ = true;
    if (ownQueue_) ownQueue_->shutdown();  // runs what was posted (now ignored) and joins
    else if (!queue_->isCurrent()) queue_->sync([] {});  // waits for a task under way
}

template <class F>
void VisionEngine::postSelf(F fn)
{
    std::weak_ptr<VisionEngine> weak = weak_from_this();
    queue_->post([weak, fn = std::move(fn)]() mutable {
        auto self = weak.lock();
        if (self && !self->stopped_) fn(*self);
    });
}

// ---- controls ----

void VisionEngine::submitFrame(const CameraFrame& frame)
{
    if (stopped_) return;
    if (frameSlot_.offer(frame)) postSelf([](VisionEngine& e) { e.drain(); });
}

void VisionEngine::reset()
{
    const int generation = frameSlot_.bumpGeneration();
    choiceBox_.withLock([](OperatorChoice& c) { c.tap.reset(); });  // a tap on the old feed
    postSelf([generation](VisionEngine& e) {
        if (e.processedFeedGeneration_ < generation) {
            e.processedFeedGeneration_ = generation;
            e.resetState();
        }
    });
}

void VisionEngine::selectSubject(double x, double y)
{
    choiceBox_.set({NormalizedPoint{x, y}, false});
}

void VisionEngine::unlock()
{
    choiceBox_.set({std::nullopt, true});
}

void VisionEngine::setHotPathChoice(HotPathChoice choice)
{
    postSelf([choice](VisionEngine& e) {
        if (e.hotPath_ && e.hotPath_->name() == rawValue(choice)) return;
        if (!e.makeHotPathTracker_) return;
        auto next = e.makeHotPathTracker_(choice);
        if (!next) return;
        if (e.hotPath_) e.hotPath_->reset();
        e.hotPath_ = std::move(next);
    });
}

void VisionEngine::setReIDEnabled(bool enabled)
{
    reidEnabledBox_.set(enabled);
    if (enabled) postSelf([](VisionEngine& e) { e.ensureProvider(); });
}

void VisionEngine::ensureProvider()
{
    if (!reidProvider_ && makeReIDProvider_) reidProvider_ = makeReIDProvider_();
}

// ---- drain and reset ----

void VisionEngine::drain()
{
    while (auto pending = frameSlot_.takeOrFinish()) {
        if (stopped_) continue;  // empties the slot without processing
        if (pending->generation != processedFeedGeneration_) {
            processedFeedGeneration_ = pending->generation;
            resetState();
        }
        process(pending->frame);
    }
}

void VisionEngine::forgetSubject()
{
    template_ = ReIDTemplate(ReIDTemplateConfig::visionEngine());
    colourTemplate_ = ReIDTemplate(ReIDTemplateConfig::visionEngine());
    lastWantReID_ = false;
    lastReIDUpdateTime_ = -std::numeric_limits<double>::infinity();
    lastColourUpdateTime_ = -std::numeric_limits<double>::infinity();
    lastHeadStepTime_ = -std::numeric_limits<double>::infinity();
    lastLockedCenter_.reset();
    lastLockedRect_.reset();
    lockTakenUpAgainTime_.reset();
    tapFollowUp_.end();
    tapLook_.reset();
    lockMovedToTapTime_.reset();
}

void VisionEngine::unlockSubject()
{
    hotPath_->reset();
    identity_.reset();
    forgetSubject();
}

void VisionEngine::resetState()
{
    hotPath_->reset();
    identity_.reset();
    lastCadenceHint_ = DetectionCadence::normal;
    lastProcessedFrameTime_.reset();
    lastDetectionFramePTS_ = std::numeric_limits<double>::quiet_NaN();
    candidatesSnapshot_.clear();
    lessConfident_.clear();
    head_.reset();
    forgetSubject();
    motionEstimator_->reset();

    VisionResult r;
    r.observation = VisionResult::noSubjectObservation(0);
    r.identityState = "idle";
    resultBox_.call(r);
}

void VisionEngine::emit(VisionResult result)
{
    if (result.timing) result.timing->emitHostTime = hostTime_();
    resultBox_.call(result);
}

// ---- pure rules ----

double VisionEngine::rectOverlap(const NormalizedRect& a, const NormalizedRect& b)
{
    const double ix = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
    const double iy = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
    if (!(ix > 0) || !(iy > 0)) return 0;
    const double inter = ix * iy;
    const double sum = std::abs(a.width * a.height) + std::abs(b.width * b.height) - inter;
    return sum > 0 ? inter / sum : 0;
}

double VisionEngine::overlapWithOthers(const std::vector<DetectedPerson>& people, const NormalizedRect& box)
{
    if (people.size() < 2) return 0;
    std::vector<double> overlaps;
    for (const auto& p : people) overlaps.push_back(rectOverlap(box, p.boundingBox));
    std::partial_sort(overlaps.begin(), overlaps.begin() + 2, overlaps.end(), std::greater<>());
    return overlaps[1];
}

double VisionEngine::boxGap(const NormalizedRect& a, const NormalizedRect& b)
{
    const double gapX = std::max({0.0, a.minX() - b.maxX(), b.minX() - a.maxX()});
    const double gapY = std::max({0.0, a.minY() - b.maxY(), b.minY() - a.maxY()});
    return std::hypot(gapX, gapY);
}

std::vector<DetectedPerson> VisionEngine::peopleNear(const std::vector<DetectedPerson>& people,
                                                    const NormalizedRect& box, double reach, size_t most)
{
    // Nearest first: by the gap between the boxes, then by how far the tops' centres lie apart
    // (the subject's own detection, its head where the box's is, comes before those around it).
    auto topDistance = [&](const NormalizedRect& b) {
        return std::hypot(b.midX() - box.midX(), b.maxY() - box.maxY());
    };
    std::vector<std::pair<std::pair<double, double>, size_t>> order;
    for (size_t i = 0; i < people.size(); ++i) {
        const auto& b = people[i].boundingBox;
        if (const double gap = boxGap(b, box); gap <= reach) order.push_back({{gap, topDistance(b)}, i});
    }
    std::sort(order.begin(), order.end());
    std::vector<DetectedPerson> near;
    for (size_t k = 0; k < order.size() && k < most; ++k) near.push_back(people[order[k].second]);
    return near;
}

std::optional<size_t> VisionEngine::pickTapped(const std::vector<DetectedPerson>& people, double x, double y)
{
    return pickTappedPerson(peopleBoxes(people), x, y, tapNearestMaxDistance);
}

std::optional<size_t> VisionEngine::pickLargestCentral(const std::vector<DetectedPerson>& people)
{
    std::optional<size_t> best;
    double bestScore = 0;
    for (size_t i = 0; i < people.size(); ++i) {
        const auto& b = people[i].boundingBox;
        const double score = b.width * b.height -
                             0.25 * ((b.midX() - 0.5) * (b.midX() - 0.5) + (b.midY() - 0.5) * (b.midY() - 0.5));
        if (!best || score > bestScore) {
            best = i;
            bestScore = score;
        }
    }
    return best;
}

CameraShift VisionEngine::rigMotionShift(const std::optional<CommandedRigMotion>& m, double now, double dt)
{
    if (!m || !(now - m->wallTime <= 0.5)) return {};
    if (!(dt > 0)) return {};
    dt = std::min(dt, 0.25);
    return {-m->panDegPerSec * dt / (2 * std::max(m->halfHFovDeg, 0.1)),
            -m->tiltDegPerSec * dt / (2 * std::max(m->halfVFovDeg, 0.1))};
}

// ---- the pipeline ----

bool VisionEngine::lockOnto(const vision::FrameView& bgr, const DetectedPerson& person, double t, Looks looks)
{
    if (!hotPath_->start(bgr, person.boundingBox)) return false;
    const auto& b = person.boundingBox;
    const bool keep = looks != Looks::fresh;
    identity_.lock(b.midX(), 1 - b.midY(), b.width, b.height, t, looks);
    head_.reset();
    ReIDTemplate colours = std::move(colourTemplate_), views = std::move(template_);
    forgetSubject();
    if (keep) {
        colourTemplate_ = std::move(colours);
        template_ = std::move(views);
    }
    if (looks == Looks::keptUnsure) return true;
    // The tapped person's colours are learnt even when someone overlaps them: the tap says who it is.
    if (auto signature = vision::colourSignature(bgr, b)) {
        colourTemplate_.update(*signature, {true, 1.0, 0.0});
        lastColourUpdateTime_ = t;
    }
    if (reidEnabledBox_.get()) {
        ensureProvider();
        lastReIDUpdateTime_ = t;
        if (reidProvider_) {
            if (auto e = reidProvider_->embedding(bgr, b))
                template_.update(*e, {true, 1.0, overlapWithOthers(candidatesSnapshot_, b)});
        }
    }
    return true;
}

// A tap while a subject is held (tracking, coasting or lost) is most often the operator pointing
// at the same person again, whom the engine has lost or doubts. A fresh start would forget what
// was learnt of them while they stood apart and learn them again from a single box, often in a
// group. So their looks are kept when the tap is uncertain (well off the picked box's centre: the
// box may be somebody in front of or beside the person meant, whose colours must not become the
// subject's), and kept with the tapped box added when the tapped person scores like the subject
// (within the association's slack of its usual score, or of the rough level where the subject never
// stood apart). A well-placed tap on somebody who looks different starts afresh: the operator
// chose another person.
VisionEngine::Looks VisionEngine::looksOnTap(const cv::Mat& bgr, const DetectedPerson& person, double x, double y) const
{
    if (identity_.debugState().kind == IdentityDebugState::Kind::idle || colourTemplate_.isEmpty()) return Looks::fresh;
    if (TapFollowUp::fit(NormalizedBox::fromRect(person.boundingBox), x, y) > tapFollowUp_.config().wellPlacedFit)
        return Looks::keptUnsure;
    const auto known = identity_.association().looks();
    const auto level = known.level ? known.level : known.roughLevel;
    const auto signature = level ? vision::colourSignature(bgr, person.boundingBox) : std::nullopt;
    if (signature && colourTemplate_.similarity(*signature) >= *level - SubjectAssociation::appearanceSlack)
        return Looks::kept;
    return Looks::fresh;
}

void VisionEngine::applyTap(const vision::FrameView& bgr, const NormalizedPoint& tap, double t)
{
    auto i = pickTapped(candidatesSnapshot_, tap.x, tap.y);
    // A tap off the centre of every person found may point at somebody the frame's pass missed:
    // far off, or half behind the person whose box it landed in.
    const double fit = i ? TapFollowUp::fit(NormalizedBox::fromRect(candidatesSnapshot_[*i].boundingBox), tap.x, tap.y)
                         : std::numeric_limits<double>::infinity();
    if (fit > tapFollowUp_.config().wellPlacedFit) {
        if (const auto closer = lookCloser(bgr, tap, fit)) i = closer;
    }
    // A tap beside every person releases the subject.
    if (i) tapOnto(bgr, *i, tap, t);
    else unlockSubject();
}

std::optional<size_t> VisionEngine::lookCloser(const cv::Mat& bgr, const NormalizedPoint& tap, double pickedFit)
{
    if (!analyzer_ || bgr.empty()) return std::nullopt;
    const auto found = analyzer_->detectPeopleAround(bgr, tap.x, tap.y);
    // Only somebody centred on the tapped point (as closely as a person coming into view after a
    // tap must be to take the lock; a box that merely holds the point is often a part of
    // somebody), whom the whole frame's pass did not find, or found only with a score too low to
    // be taken. The tap vouches for them, whatever their score: they join the frame's confident
    // people (else the subject, locked on them, would take somebody else's box on this frame).
    const auto k = pickTappedPerson(peopleBoxes(found), tap.x, tap.y, 0);
    if (!k) return std::nullopt;
    const NormalizedBox box = NormalizedBox::fromRect(found[*k].boundingBox);
    const double fit = TapFollowUp::fit(box, tap.x, tap.y);
    if (fit > tapFollowUp_.config().centredFit || fit >= pickedFit) return std::nullopt;
    const auto same = [&](const DetectedPerson& p) {
        return NormalizedBox::fromRect(p.boundingBox).iou(box) >= closerLookSameIoU;
    };
    if (std::any_of(candidatesSnapshot_.begin(), candidatesSnapshot_.end(), same)) return std::nullopt;
    std::erase_if(lessConfident_, same);
    candidatesSnapshot_.push_back(found[*k]);
    auto& score = candidatesSnapshot_.back().confidence;
    score = std::max(score, float(identity_.config().highDetectionConfidence));
    return candidatesSnapshot_.size() - 1;
}

void VisionEngine::tapOnto(const vision::FrameView& bgr, size_t i, const NormalizedPoint& tap, double t)
{
    const auto& candidates = candidatesSnapshot_;
    const Looks looks = looksOnTap(bgr, candidates[i], tap.x, tap.y);
    if (!lockOnto(bgr, candidates[i], t, looks)) return;
    tapKeptLooks_ = looks != Looks::fresh;
    std::vector<NormalizedBox> others;
    for (size_t k = 0; k < candidates.size(); ++k)
        if (k != i) others.push_back(NormalizedBox::fromRect(candidates[k].boundingBox));
    const NormalizedBox picked = NormalizedBox::fromRect(candidates[i].boundingBox);
    tapFollowUp_.begin(tap.x, tap.y, picked, t, others);
    if (!tapFollowUp_.active()) return;
    // What the tapped spot looks like: a box of the picked one's size centred on the tap, for
    // telling the tapped person from the other when a box that held two splits.
    NormalizedBox atTap = picked;
    atTap.cx = tap.x;
    tapLook_ = vision::colourSignature(bgr, atTap.toRect());
}

void VisionEngine::followTap(const vision::FrameView& bgr, bool detected, const CameraShift& shift, double t,
                             VisionResult& result)
{
    if (!tapFollowUp_.active()) return;
    if (identity_.debugState().kind == IdentityDebugState::Kind::idle) {
        tapFollowUp_.end();
        return;
    }
    const std::vector<NormalizedBox> boxes = detected ? peopleBoxes(candidatesSnapshot_) : std::vector<NormalizedBox>{};
    std::optional<NormalizedBox> locked;
    if (const auto box = hotPath_->currentBox() ? hotPath_->currentBox() : lastLockedRect_)
        locked = NormalizedBox::fromRect(*box);
    TapFollowUp::LookAt lookAt;
    if (tapLook_) lookAt = [&](size_t k) { return looksLikeTap(bgr, candidatesSnapshot_[k].boundingBox); };
    const auto move = tapFollowUp_.step(t, shift, detected ? &boxes : nullptr, locked, lookAt);
    // The person meant, found: after a tap that kept the subject's looks they are added to them.
    if (!move || !lockOnto(bgr, candidatesSnapshot_[move->person], t, tapKeptLooks_ ? Looks::kept : Looks::fresh))
        return;
    // The operator sees the lock jump: the status and the event log say why.
    lockMovedToTapTime_ = t;
    const char* text =
        move->split ? VisionEvent::lockNarrowedToTappedPersonText : VisionEvent::lockMovedToTappedPersonText;
    result.events.push_back({VisionEvent::Kind::lockMovedToTappedPerson, t, text});
    visionEngineLog.notice(text);
}

std::optional<double> VisionEngine::looksLikeTap(const cv::Mat& bgr, const NormalizedRect& box) const
{
    const auto signature = vision::colourSignature(bgr, box);
    if (!tapLook_ || !signature) return std::nullopt;
    return vision::signatureSimilarity(*signature, *tapLook_);
}

std::optional<std::map<int, double>> VisionEngine::similarities(const cv::Mat& bgr, const IdentityFrameInput& input)
{
    ensureProvider();
    if (!reidProvider_) return std::nullopt;
    const auto& people = candidatesSnapshot_;
    std::vector<size_t> indices;
    for (size_t i = 0; i < people.size(); ++i)
        if (identity_.association().looksLikeSubject(input, int(i))) indices.push_back(i);
    if (indices.size() > size_t(reidMaxEmbeddingsPerFrame)) {
        if (lastLockedCenter_) {
            const auto c = *lastLockedCenter_;
            auto d = [&](size_t i) {
                const auto& b = people[i].boundingBox;
                return (b.midX() - c.x) * (b.midX() - c.x) + (b.midY() - c.y) * (b.midY() - c.y);
            };
            std::stable_sort(indices.begin(), indices.end(), [&](size_t a, size_t b) { return d(a) < d(b); });
        } else {
            std::stable_sort(indices.begin(), indices.end(),
                             [&](size_t a, size_t b) { return people[a].confidence > people[b].confidence; });
        }
        indices.resize(size_t(reidMaxEmbeddingsPerFrame));
    }
    std::map<int, double> recorded;
    for (size_t i : indices)
        if (auto e = reidProvider_->embedding(bgr, people[i].boundingBox)) recorded[int(i)] = template_.similarity(*e);
    if (recorded.empty()) return std::nullopt;
    return ReIDTemplate::confidentMatches(recorded, identity_.config().reidAcceptThreshold,
                                          template_.config().acceptMargin);
}

std::optional<std::map<int, double>> VisionEngine::appearanceScores(const cv::Mat& bgr,
                                                                   const std::optional<NormalizedRect>& near) const
{
    if (colourTemplate_.isEmpty() || bgr.empty()) return std::nullopt;
    std::map<int, double> scores;
    const auto& people = candidatesSnapshot_;
    for (size_t i = 0; i < people.size(); ++i) {
        const auto& b = people[i].boundingBox;
        if (near && boxGap(b, *near) > appearanceReach) continue;
        if (auto signature = vision::colourSignature(bgr, b)) scores[int(i)] = colourTemplate_.similarity(*signature);
    }
    if (scores.empty()) return std::nullopt;
    return scores;
}

void VisionEngine::setLessConfidentApart()
{
    lessConfident_.clear();
    std::erase_if(candidatesSnapshot_, [&](const DetectedPerson& p) {
        if (p.confidence >= identity_.config().highDetectionConfidence) return false;
        lessConfident_.push_back(p);
        return true;
    });
}

void VisionEngine::learnAppearance(const cv::Mat& bgr, const NormalizedRect& rect, double confidence, double t)
{
    // Called only where the identity tracker's association allows it: the subject confirmed by
    // its detection, standing apart, and looking like itself.
    const ReIDTemplate::UpdateContext context{true, confidence, overlapWithOthers(candidatesSnapshot_, rect)};
    if (t - lastColourUpdateTime_ >= reidTemplateUpdateMinInterval) {
        if (const auto signature = vision::colourSignature(bgr, rect); signature && colourTemplate_.update(*signature, context))
            lastColourUpdateTime_ = t;
    }
    if (reidEnabledBox_.get() && t - lastReIDUpdateTime_ >= reidNetworkUpdateMinInterval) {
        lastReIDUpdateTime_ = t;
        ensureProvider();
        if (reidProvider_) {
            if (auto emb = reidProvider_->embedding(bgr, rect)) template_.update(*emb, context);
        }
    }
}

std::string VisionEngine::statusSuffix(double t) const
{
    std::string suffix;
    if (lockTakenUpAgainTime_ && t - *lockTakenUpAgainTime_ < lockTakenUpAgainRemarkSec)
        suffix += statusSeparator + std::string(lockTakenUpAgainRemark);
    if (lockMovedToTapTime_ && t - *lockMovedToTapTime_ < lockMovedToTapRemarkSec)
        suffix += statusSeparator + std::string(lockMovedToTapRemark);
    // A model that is missing is said on every result rather than run silently without it.
    if (!modelProblem_.empty()) suffix += statusSeparator + modelProblem_;
    if (!reidEnabledBox_.get()) return suffix;
    if (!makeReIDProvider_ || (reidProvider_ && reidProvider_->modelStatus() == ModelLoadStatus::failed))
        suffix += reidUnavailableSuffix;
    return suffix;
}

// What one frame's steps hand each other.
struct VisionEngine::FrameWork {
    explicit FrameWork(const CameraFrame& frame) : frame(frame), bgr(frame.pixelBuffer) {}
    const CameraFrame& frame;
    // The picture is converted to BGR only when a stage asks for it as an image: detection
    // frames do, while the hot path between them reads grey and converts just the subject's box.
    const vision::FrameView bgr;
    double t = 0;
    CameraShift shift;
    OperatorChoice choice;
    bool detected = false;
    std::vector<HeadCandidate> heads;
    std::optional<TrackedBox> hot;
    VisionResult result;
    PerceptionTiming timing;
};

void VisionEngine::process(const CameraFrame& frame)
{
    FrameWork w(frame);
    beginFrame(w);
    detect(w);
    applyOperatorChoice(w);
    if (identity_.debugState().kind == IdentityDebugState::Kind::idle) {
        emitIdle(w);
        return;
    }
    findHeads(w);
    trackHotPath(w);
    const IdentityFrameOutput out = identity_.step(identityInput(w));
    applyDirectives(w, out);
    fillSubject(w, out);
    w.result.timing = w.timing;
    emit(std::move(w.result));
}

void VisionEngine::beginFrame(FrameWork& w)
{
    w.t = w.frame.timestamp;
    ++frameIndex_;
    const double start = hostTime_();
    if (!w.bgr.empty()) head_.setFrameAspect(double(w.bgr.size().width) / w.bgr.size().height);
    w.timing.framePTS = w.t;
    w.timing.captureDeliverySec = w.frame.hostArrivalTime - w.t;
    w.timing.queueWaitSec = start - w.frame.hostArrivalTime;

    if (backgroundShiftBox_.get()) {
        if (auto s = motionEstimator_->estimate(w.bgr.grey(), hotPath_->currentBox(), w.t)) {
            w.result.backgroundShiftX = s->shift;
            w.result.backgroundShiftConfidence = s->confidence;
        }
    } else {
        motionEstimator_->reset();
    }
    const double dt = w.t - lastProcessedFrameTime_.value_or(w.t);
    w.shift = rigMotionShift(rigMotionBox_.get(), hostTime_(), dt);
    lastProcessedFrameTime_ = w.t;

    // The operator's choice made before this frame was offered applies to it, whatever the
    // queue held at that moment.
    w.choice = choiceBox_.exchange({});
    if (w.choice.unlock) unlockSubject();
}

void VisionEngine::detect(FrameWork& w)
{
    const int interval = lastCadenceHint_ == DetectionCadence::fast ? fastDetectionInterval : detectionInterval;
    w.detected = frameIndex_ % interval == 0 || w.choice.tap.has_value();
    if (!w.detected) return;
    const double d0 = hostTime_();
    candidatesSnapshot_ = analyzer_ && !w.bgr.empty() ? analyzer_->detectPeople(w.bgr) : std::vector<DetectedPerson>{};
    setLessConfidentApart();
    lastDetectionFramePTS_ = w.t;
    w.timing.detectionSec = hostTime_() - d0;
}

void VisionEngine::findHeads(FrameWork& w)
{
    const auto kind = identity_.debugState().kind;
    if (w.detected || !analyzer_ || w.bgr.empty() || w.t - lastHeadStepTime_ < headStepMinInterval) return;
    if (kind != IdentityDebugState::Kind::tracking && kind != IdentityDebugState::Kind::coasting) return;
    lastHeadStepTime_ = w.t;
    const double h0 = hostTime_();
    // Faces are looked for only around the subject: heads elsewhere never count for it.
    const std::optional<NormalizedRect> near = hotPath_->currentBox() ? hotPath_->currentBox() : lastLockedRect_;
    const auto people = near ? peopleNear(candidatesSnapshot_, *near, headSearchReach, headSearchMostPeople)
                             : candidatesSnapshot_;
    w.heads = analyzer_->headCandidates(w.bgr, people);
    w.timing.detectionSec += hostTime_() - h0;
}

void VisionEngine::applyOperatorChoice(FrameWork& w)
{
    if (w.choice.tap) applyTap(w.bgr, *w.choice.tap, w.t);
    else followTap(w.bgr, w.detected, w.shift, w.t, w.result);

    // Automatic selection.
    const auto& candidates = candidatesSnapshot_;
    if (identity_.debugState().kind == IdentityDebugState::Kind::idle && autoSelectBox_.get() &&
        !hotPath_->isTracking() && !candidates.empty()) {
        if (auto i = pickLargestCentral(candidates)) lockOnto(w.bgr, candidates[*i], w.t);
    }
    w.result.candidates = candidates;
}

void VisionEngine::emitIdle(FrameWork& w)
{
    w.result.observation = VisionResult::noSubjectObservation(w.t);
    w.result.identityState = std::string("idle") + statusSuffix(w.t);
    w.timing.lastDetectionFramePTS = lastDetectionFramePTS_;
    w.result.timing = w.timing;
    emit(std::move(w.result));
}

void VisionEngine::trackHotPath(FrameWork& w)
{
    if (!hotPath_->isTracking()) return;
    const double h0 = hostTime_();
    w.hot = hotPath_->track(w.bgr, w.t);
    w.timing.hotPathSec = hostTime_() - h0;
}

IdentityFrameInput VisionEngine::identityInput(const FrameWork& w)
{
    IdentityFrameInput input;
    input.timestamp = w.t;
    input.cameraShift = w.shift;
    if (w.detected) addDetections(w, input);
    if (w.hot) {
        input.hotPathBox = NormalizedBox::fromRect(w.hot->box);
        input.hotPathConfidence = double(w.hot->confidence);
    }
    return input;
}

void VisionEngine::addDetections(const FrameWork& w, IdentityFrameInput& input)
{
    const auto& candidates = candidatesSnapshot_;
    // Colour scores for the people around the subject (everybody while it is lost), for the
    // identity tracker's appearance rules.
    const auto kind = identity_.debugState().kind;
    std::optional<NormalizedRect> near;
    if (kind != IdentityDebugState::Kind::lostRemembering) near = w.hot ? std::optional(w.hot->box) : lastLockedRect_;
    if (near || kind == IdentityDebugState::Kind::lostRemembering)
        input.appearanceScores = appearanceScores(w.bgr, near);
    if (input.appearanceScores && w.hot) {
        if (auto signature = vision::colourSignature(w.bgr, w.hot->box))
            input.hotPathAppearanceScore = colourTemplate_.similarity(*signature);
    }
    // Only re-acquisition looks at the similarities: the embeddings are not computed for
    // frames where the identity tracker would not read them.
    if (reidEnabledBox_.get() && lastWantReID_ && !template_.isEmpty() && !candidates.empty() &&
        kind == IdentityDebugState::Kind::lostRemembering)
        input.reidSimilarities = similarities(w.bgr, input);
    // The confident people first (indices as in `candidates`), then the less confident ones.
    std::vector<IdentityDetection> dets;
    dets.reserve(candidates.size() + lessConfident_.size());
    for (const auto* list : std::array<const std::vector<DetectedPerson>*, 2>{&candidates, &lessConfident_})
        for (const auto& c : *list) dets.push_back({NormalizedBox::fromRect(c.boundingBox), double(c.confidence)});
    input.detections = std::move(dets);
}

void VisionEngine::applyDirectives(FrameWork& w, const IdentityFrameOutput& out)
{
    const IdentityDirectives& dir = out.directives;
    const auto& candidates = candidatesSnapshot_;
    if (dir.reseedHotPath) {
        hotPath_->start(w.bgr, dir.reseedHotPath->toRect());
    } else if (const auto mine = identity_.subjectDetection(); mine && hotPath_->reanchorsOnDetections()) {
        // Re-anchoring: the hot-path tracker starts afresh on the detection the identity tracker
        // took for the subject, never on one it left to somebody else.
        const size_t i = size_t(*mine);
        if (i < candidates.size()) hotPath_->start(w.bgr, candidates[i].boundingBox);
    }
    if (dir.dropHotPath) hotPath_->reset();
    lastCadenceHint_ = dir.detectionCadenceHint;
    lastWantReID_ = dir.wantReID;
    if (out.lockTakenUpAgain) {
        lockTakenUpAgainTime_ = w.t;
        w.result.events.push_back({VisionEvent::Kind::lockTakenUpAgain, w.t, VisionEvent::lockTakenUpAgainText});
        visionEngineLog.notice(VisionEvent::lockTakenUpAgainText);
    }
    // Once the person the lock moved to is lost, the remark no longer speaks of the lock shown.
    if (out.lockTakenUpAgain || dir.debugState.kind == IdentityDebugState::Kind::lostRemembering)
        lockMovedToTapTime_.reset();
    w.result.identityState = identityStatusText(dir.debugState, w.t) + statusSuffix(w.t);
    w.timing.lastDetectionFramePTS = lastDetectionFramePTS_;
}

void VisionEngine::fillSubject(FrameWork& w, const IdentityFrameOutput& out)
{
    if (!out.emit) {
        w.result.observation = VisionResult::noSubjectObservation(w.t);
        return;
    }
    const auto& e = *out.emit;
    SubjectObservation o;
    o.centerX = e.cx;
    o.centerY = e.cy;
    o.width = e.w;
    o.height = e.h;
    o.confidence = e.confidence;
    o.locked = e.locked;
    o.timestamp = w.t;
    w.result.confidence = float(e.confidence);
    if (e.locked) {
        const NormalizedRect rect = NormalizedBox{e.cx, e.cy, e.w, e.h}.toRect();
        lastLockedCenter_ = rect.center();
        lastLockedRect_ = rect;
        if (w.detected && identity_.association().mayLearnAppearance()) learnAppearance(w.bgr, rect, e.confidence, w.t);
        head_.update(w.heads, rect, w.t);
        std::optional<HeadEstimator::Estimate> headEstimate;
        if (out.directives.debugState.kind != IdentityDebugState::Kind::coasting) headEstimate = head_.estimate(rect);
        w.result.lockedBox = rect;
        if (headEstimate) {
            o.headX = headEstimate->point.x;
            o.headY = headEstimate->point.y;
            o.headHeight = headEstimate->height;
            w.result.headBoxWidth = headEstimate->width;
            w.result.headBoxHeight = headEstimate->height;
        }
    }
    w.result.observation = o;
}

}  // namespace varn
