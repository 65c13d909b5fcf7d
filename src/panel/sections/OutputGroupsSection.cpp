/*
 * Keeps a column of cards, the default output's first and then one for each further output the
 * model lists. The default card is built once; the others are matched with the current list at
 * every refresh, so a card survives as long as its output does. A refresh reuses or makes cards,
 * deletes those left over, then puts the rest in order and shows them. The uid ties a card's
 * volume, applications and drop target together, and the lookups at the end search by it.
 */
#include "panel/sections/OutputGroupsSection.h"

#include "design/controls/ProductDivider.h"
#include "panel/VolumeMenuModel.h"
#include "panel/rows/ApplicationOutputDropTarget.h"
#include "panel/sections/IndependentOutputValues.h"
#include "panel/sections/MasterVolumeSection.h"
#include "panel/sections/PanelHints.h"
#include "panel/sections/PanelSectionContext.h"
#include "panel/visual/PanelGlassCard.h"

#include <QVBoxLayout>

#include <algorithm>

namespace tessaly {
namespace {

// A hairline padded 14 points at the sides and 2 above and below.
QWidget* paddedDivider(QWidget* parent) {
    // The padding belongs to the holder, so hiding the returned widget removes the line and its
    // space together.
    auto* holder = new QWidget(parent);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(14, 2, 14, 2);
    layout->addWidget(new ProductDivider(Qt::Horizontal, holder));
    return holder;
}

// Hands back the card and, through `content`, the layout to fill. The margins leave room for the
// card's shadow, and spacing is 0 because the parts bring their own insets.
PanelGlassCard* makeCardFrame(QWidget* parent, QVBoxLayout*& content) {
    auto* card = new PanelGlassCard(parent);
    content = new QVBoxLayout(card);
    content->setContentsMargins(PanelGlassCard::shadowMargins());
    content->setSpacing(0);
    return card;
}

}  // namespace

// One further output's card. The struct owns none of the widgets: the volume, divider and
// applications are children of `card`, which is itself a child of the section. Destroying the
// struct alone therefore deletes nothing on screen.
struct OutputGroupsSection::OutputCard {
    AudioOutputDeviceInfo device;
    PanelGlassCard* card = nullptr;
    IndependentOutputSection* volume = nullptr;
    QWidget* divider = nullptr;
    ApplicationsSection* applications = nullptr;
    ApplicationOutputDropTarget* drop = nullptr;
};

OutputGroupsSection::OutputGroupsSection(PanelSectionContext& context, Parts parts, QWidget* parent)
    : QWidget(parent), context_(context), parts_(std::move(parts)), column_(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("outputGroups"));
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(8);

    QVBoxLayout* content = nullptr;
    defaultCard_ = makeCardFrame(this, content);
    defaultCard_->setObjectName(QStringLiteral("defaultOutputCard"));
    output_ = new OutputSection(context_, parts_.outputPicker, defaultCard_);
    content->addWidget(output_);
    master_ = new MasterVolumeSection(context_, defaultCard_);
    content->addWidget(master_);
    unsupported_ = new UnsupportedSection(context_, defaultCard_);
    content->addWidget(unsupported_);
    content->addWidget(paddedDivider(defaultCard_));
    VolumeMenuModel& model = context_.model;
    // An empty optional asks the model for the default output's applications. This card allows the
    // search field, while the cards from `makeCard` pass false for it.
    defaultApplications_ = new ApplicationsSection(
        context_, [&model] { return model.applications(std::nullopt); }, true, true, std::nullopt,
        parts_.applicationList, defaultCard_);
    content->addWidget(defaultApplications_);
    // The margins passed last are those of the card frame, so the target can tell the visible card
    // from the shadow room around it.
    defaultDrop_ = new ApplicationOutputDropTarget(
        parts_.dragSession, outputDropTarget(std::nullopt),
        [&model](const std::string& dragged) { return outputDropAccepts(model, std::nullopt, dragged); },
        [&model](const std::string& dragged) { moveApplicationToOutput(model, std::nullopt, dragged); }, defaultCard_,
        PanelGlassCard::shadowMargins());
    column_->addWidget(defaultCard_);

    connect(&context_.model, &VolumeMenuModel::changed, this, &OutputGroupsSection::refresh);
    refresh();
}

// Defined here because `OutputCard` is complete only in this file, and destroying a `unique_ptr`
// to it needs the full type.
OutputGroupsSection::~OutputGroupsSection() = default;

// Builds the card's widgets but does not place them in the column; `refresh` inserts and shows the
// card.
std::unique_ptr<OutputGroupsSection::OutputCard> OutputGroupsSection::makeCard(const AudioOutputDeviceInfo& device) {
    auto card = std::make_unique<OutputCard>();
    card->device = device;
    QVBoxLayout* content = nullptr;
    card->card = makeCardFrame(this, content);
    card->card->setObjectName(QStringLiteral("independentOutputCard"));
    card->volume = new IndependentOutputSection(context_, device, parts_.showSound, card->card);
    content->addWidget(card->volume);
    card->divider = paddedDivider(card->card);
    content->addWidget(card->divider);
    VolumeMenuModel& model = context_.model;
    // The raw pointer stays good when the owning `unique_ptr` moves from one vector to another,
    // because the object itself does not move. Reading `self->device` at each call means the list
    // follows a device updated by `refresh`.
    OutputCard* self = card.get();
    card->applications = new ApplicationsSection(
        context_, [&model, self] { return model.applications(self->device); }, true, false, device.uid,
        parts_.applicationList, card->card);
    content->addWidget(card->applications);
    // Copied into the callbacks, which is enough because a card's uid never changes: another uid
    // gets another card.
    const std::string uid = device.uid;
    card->drop = new ApplicationOutputDropTarget(
        parts_.dragSession, outputDropTarget(uid),
        [&model, uid](const std::string& dragged) { return outputDropAccepts(model, uid, dragged); },
        [&model, uid](const std::string& dragged) { moveApplicationToOutput(model, uid, dragged); }, card->card,
        PanelGlassCard::shadowMargins());
    return card;
}

void OutputGroupsSection::refresh() {
    VolumeMenuModel& model = context_.model;
    const bool active = model.controlsActive();
    const bool supportsVolume = model.supportsVolume();
    output_->setEnabled(active);
    // The volume controls and the notice for an output without volume support take turns; one of
    // them is always hidden.
    master_->setVisible(supportsVolume);
    master_->setEnabled(active);
    unsupported_->setVisible(!supportsVolume);

    // Cards follow the list: kept by audio object (a new uid on the same object is a new card),
    // placed in the list's order after the default output's.
    const auto outputs = displayedOutputGroups(model);
    // Cards still in use move from `outputs_` to `kept`. With cards A and B and a new list B, C,
    // card B is moved over, C is made, and A stays behind to be deleted.
    std::vector<std::unique_ptr<OutputCard>> kept;
    kept.reserve(outputs.size());
    for (const auto& device : outputs) {
        // A card already taken leaves a null pointer in `outputs_`, hence the test of `c` before
        // its device is read.
        auto found = std::find_if(outputs_.begin(), outputs_.end(), [&](const std::unique_ptr<OutputCard>& c) {
            return c && c->device.id == device.id && c->device.uid == device.uid;
        });
        std::unique_ptr<OutputCard> card;
        if (found != outputs_.end()) {
            card = std::move(*found);
            // Id and uid match here, so a difference lies in some other field, such as the name,
            // and the existing widgets can take it.
            if (!(card->device == device)) {
                card->device = device;
                card->volume->setDevice(device);
            }
        } else {
            card = makeCard(device);
        }
        kept.push_back(std::move(card));
    }
    for (auto& gone : outputs_) {
        // Null entries are the cards moved to `kept`; what is left belongs to outputs no longer
        // listed.
        if (!gone) continue;
        // Changes reach the panel a turn after they happen, never inside the card's own events.
        column_->removeWidget(gone->card);
        delete gone->card;
    }
    // Has to follow the deletions: the assignment destroys the old structs, and with them the
    // pointers needed to delete their widgets.
    outputs_ = std::move(kept);
    for (std::size_t index = 0; index < outputs_.size(); ++index) {
        OutputCard& card = *outputs_[index];
        // Position 0 is the default card, so the card at index 0 belongs at 1. A new card gives -1
        // and is inserted the same way. Going upwards settles the earlier places first, and cards
        // already in place are not touched.
        if (column_->indexOf(card.card) != static_cast<int>(index) + 1) {
            column_->removeWidget(card.card);
            column_->insertWidget(static_cast<int>(index) + 1, card.card);
        }
        card.volume->setEnabled(active);
        // With no applications the card shrinks to its volume row, since the divider would have
        // nothing to separate.
        const bool plays = !model.applications(card.device).empty();
        card.divider->setVisible(plays);
        card.applications->setVisible(plays);
        // A child widget created after its parent is on screen stays hidden until it is shown
        // explicitly.
        card.card->show();
    }
}

std::vector<QWidget*> OutputGroupsSection::cards() const {
    std::vector<QWidget*> result{defaultCard_};
    for (const auto& card : outputs_) result.push_back(card->card);
    return result;
}

// Gives null for a uid without a card. The pointer to a further output's target lasts only until a
// refresh removes that card, so it should not be stored.
ApplicationOutputDropTarget* OutputGroupsSection::dropTarget(const std::optional<std::string>& uid) const {
    if (!uid) return defaultDrop_;
    for (const auto& card : outputs_) {
        if (card->device.uid == *uid) return card->drop;
    }
    return nullptr;
}

// A virtual output's card has this section too, with its controls hidden, so a result does not
// prove that the output is independent.
IndependentOutputSection* OutputGroupsSection::outputSection(const std::string& uid) const {
    for (const auto& card : outputs_) {
        if (card->device.uid == uid) return card->volume;
    }
    return nullptr;
}

// The section is returned even while it is hidden because its output has no applications.
ApplicationsSection* OutputGroupsSection::applications(const std::optional<std::string>& uid) const {
    if (!uid) return defaultApplications_;
    for (const auto& card : outputs_) {
        if (card->device.uid == *uid) return card->applications;
    }
    return nullptr;
}

}  // namespace tessaly
