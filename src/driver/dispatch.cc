#include "driver/dispatch.h"

#include "store/locks.h"

namespace quorvin {
namespace {

constexpr bool EveryCodeHasItsEntry() {
  int16_t expected = kReplyEdited;
  for (const Answer& a : kAnswers)
    if (a.code != expected++) return false;
  return expected == kQuitCode + 1;
}
static_assert(EveryCodeHasItsEntry(), "kAnswers is in action-code order");

// The mood change and the canned reply of a's code. A mood that is no
// longer a number passes no threshold, but needs none to pass.
void Apply(Globals& g, const Answer& a) {
  MOODTYPE& mood = g.PERSONA;
  if (a.mood_above > kAnyMood && !(mood.MOOD() > a.mood_above)) return;
  switch (a.factor) {
    case MoodFactor::kSadness:
      mood.SADNESS = mood.SADNESS * a.by;
      break;
    case MoodFactor::kHappiness:
      mood.HAPPINESS = mood.HAPPINESS * a.by;
      break;
    case MoodFactor::kNone:
      break;
  }
  if (a.reply != kNoTalkRecord) {
    // A backup of the replies restored under the name is what is answered
    // from, as it is what a reply edit writes to. The look at the directory
    // the rule scan made under its lock this turn serves: the name itself is
    // looked at only when the directory had changed by then.
    FollowNameAfter(g.FILES.TALKFILE, g.FILES.TRANSFILE);
    GETREC(g.FILES.TALKFILE, a.reply, g.TOSAY);
  }
}

}  // namespace

bool Dispatch(Globals& g) {
  const ActionCode code = KnownAction(g.TODO);
  switch (code) {
    case kQuitCode:
      return false;
    case kReplyReady:
      // A depressed persona keeps the recall to itself.
      if (!g.PERSONA.DEPRESS()) g.TOSAY = g.TOGET;
      return true;
    case kReplyEdited:
    case kNothing:
      // Not answered: remembered, for recalls to draw on. Filed right after
      // the last whole record, counted in the same step as the write: a
      // count taken first could be stale beside another running copy.
      AppendRecord(g.FILES.BRAINFILE, g.TOGET);
      Apply(g, AnswerFor(code));
      return true;
    case kSadCode:
    case kVerySadCode:
    case kHappyCode:
    case kVeryHappyCode:
      Apply(g, AnswerFor(code));
      return true;
  }
  return true;  // not reached: the switch names every code
}

}  // namespace quorvin
