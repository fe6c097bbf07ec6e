// The undo manager's stack and the gesture command.
#include "guilib/Undo.h"

#include "guilib/Algorithm.h"

namespace kvUndo {

// The copy holds the same Command pointers as o but sets owns_ to 0, so it never deletes them.
// Only a manager with owns_ set frees commands, whether in its destructor, FreeList, TrimUndoList
// or InsertCommand.
KCUndoManager::KCUndoManager(const KCUndoManager& o)
    : KCUndoManagerAbs(o), undoList_(o.undoList_), redoList_(o.redoList_), level_(o.level_),
      changeCount_(o.changeCount_), owns_(0), pending_(o.pending_) {}

KCUndoManager& KCUndoManager::operator=(const KCUndoManager& o) {
    if (this == &o)
        return *this;
    // Commands this manager owned are freed before it takes o's pointers. It then shares those
    // pointers without owning them.
    if (owns_) {
        FreeList(undoList_);
        FreeList(redoList_);
    }
    undoList_ = o.undoList_;
    redoList_ = o.redoList_;
    level_ = o.level_;
    changeCount_ = o.changeCount_;
    owns_ = 0;
    pending_ = o.pending_;
    return *this;
}

KCUndoManager::~KCUndoManager() {
    if (owns_) {
        FreeList(undoList_);
        FreeList(redoList_);
    }
}

// Each command is deleted before the list is cleared, so no freed pointer is left in the list.
void KCUndoManager::FreeList(std::list<Command*>& list) {
    for (Command* c : list)
        delete c;
    list.clear();
}

// The oldest commands sit at the back and are dropped until at most level_ remain. For example,
// level 2 with three entries drops one. Level 0 empties the list.
void KCUndoManager::TrimUndoList() {
    while (undoList_.size() > level_) {
        if (owns_)
            delete undoList_.back();
        undoList_.pop_back();
    }
}

void KCUndoManager::InsertCommand(KTUndoCommandType* command, EInsertToStackType where) {
    if (!command)
        return;
    // A level of 0 turns recording off: the command is dropped, and deleted if owned, so neither
    // list changes.
    if (level_ == 0) {
        if (owns_)
            delete command;
        return;
    }
    // An insert to the redo stack leaves the undo list and changeCount_ untouched.
    if (where == eInsertToRedoStack) {
        redoList_.push_front(command);
        return;
    }
    // A new change on the undo stack makes every pending redo stale, so the redo list is emptied
    // first.
    if (owns_)
        FreeList(redoList_);
    else
        redoList_.clear();
    undoList_.push_front(command);
    ++changeCount_;
    TrimUndoList();
}

// Execute swaps the command's stored states with the current ones (see Restore). Moved to the redo
// list, the same object therefore redoes when executed again.
void KCUndoManager::Undo() {
    if (undoList_.empty())
        return;
    Command* c = undoList_.front();
    undoList_.pop_front();
    c->Execute();
    redoList_.push_front(c);
    --changeCount_;
}

// The redone command returns to the front of the undo list. The trim keeps that list at level_
// entries at most.
void KCUndoManager::Redo() {
    if (redoList_.empty())
        return;
    Command* c = redoList_.front();
    redoList_.pop_front();
    c->Execute();
    undoList_.push_front(c);
    ++changeCount_;
    TrimUndoList();
}

namespace {
// Index 0 is the front, the newest entry. The list is walked from there, and an index past the end
// gives an empty name.
std::string NameAt(const std::list<Command*>& list, unsigned index) {
    if (index >= list.size())
        return {};
    auto it = list.begin();
    std::advance(it, index);
    return (*it)->getName();
}
} // namespace

std::string KCUndoManager::GetUndoCommandName(unsigned index) const {
    return NameAt(undoList_, index);
}

std::string KCUndoManager::GetRedoCommandName(unsigned index) const {
    return NameAt(redoList_, index);
}

// Lowering the level drops the oldest undo entries at once; the redo list is left as it is.
void KCUndoManager::setUndoLevel(unsigned short level) {
    level_ = level;
    TrimUndoList();
}

bool KCUndoCommandPreset::IsSameType(const Command* other) const {
    return dynamic_cast<const KCUndoCommandPreset*>(other) != nullptr;
}

// Equal only to another preset command with the same name, setup and preset.
bool KCUndoCommandPreset::operator==(const Command& other) const {
    auto* o = dynamic_cast<const KCUndoCommandPreset*>(&other);
    return o && o->getName() == getName() && o->setup_ == setup_ && o->preset_ == preset_;
}

// Reads the state in the setup the command recorded, which need not be the active one.
double KCUndoCommandParams::CurrentState(unsigned long param) const {
    return alg_->Params()[param].state[setup_];
}

// The states are taken in the active setup when the command is built, so it must be built before
// the change it undoes. Indices past the parameter count are dropped without an error.
KCUndoCommandParams::KCUndoCommandParams(const char* name, cALGORITHM& alg,
                                         const std::vector<unsigned long>& params)
    : Command(name, 0), alg_(&alg), setup_(alg.GetActiveSetup()) {
    const unsigned long count = alg.Params().size();
    for (unsigned long p : params)
        if (p < count)
            states_.emplace_back(p, CurrentState(p));
}

bool KCUndoCommandParams::IsSameType(const Command* other) const {
    return dynamic_cast<const KCUndoCommandParams*>(other) != nullptr;
}

// Equal only for the same algorithm object, setup and identical (parameter, state) pairs in the
// same order.
bool KCUndoCommandParams::operator==(const Command& other) const {
    auto* o = dynamic_cast<const KCUndoCommandParams*>(&other);
    return o && o->alg_ == alg_ && o->setup_ == setup_ && o->states_ == states_;
}

bool KCUndoCommandParams::DiffersFromCurrent() const {
    for (const auto& [param, state] : states_)
        if (CurrentState(param) != state)
            return true;
    return false;
}

void KCUndoCommandParams::Execute() {
    // The states were set before: they go out again as values, without the
    // actions their first change ran.
    alg_->ReapplyValues([this] { Restore(); });
}

// Each stored state is written and the value it replaced is kept in its place, so two calls return
// to the start. For example, with 3 stored and 5 current, the parameter becomes 3 and 5 is stored.
void KCUndoCommandParams::Restore() {
    // Whether the setup is active is checked once, before any state changes.
    const bool active = setup_ == alg_->GetActiveSetup();
    for (auto& [param, state] : states_) {
        const double now = CurrentState(param);
        if (active) {
            alg_->SetParamState(param, state);
        } else {
            // The setup the gesture changed is not on the device now: only
            // its record changes, and it goes out when it is active again.
            sCONTROL_PARAM& p = (*alg_->GetParamVector())[param];
            p.state[setup_] = state;
            p.UpdateRealWorldFromState(setup_);
        }
        state = now;
    }
}

} // namespace kvUndo
