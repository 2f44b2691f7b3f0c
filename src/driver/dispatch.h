// What the conversation loop does with the action code PROCESS gave for a
// line: the one table of each code's mood change and next reply, and the
// dispatch that applies it to the program's state.
#ifndef QUORVIN_DRIVER_DISPATCH_H_
#define QUORVIN_DRIVER_DISPATCH_H_

#include <cstdint>
#include <limits>

#include "driver/globals.h"
#include "store/rules.h"

namespace quorvin {

// Talk records, as the knowledge reset writes them.
constexpr int16_t kGreetingReply = 0;
constexpr int16_t kSadReply = 1;
constexpr int16_t kVerySadReply = 2;
constexpr int16_t kHappyReply = 3;
constexpr int16_t kVeryHappyReply = 4;
constexpr int16_t kNoTalkRecord = -1;

enum class MoodFactor { kNone, kSadness, kHappiness };

// No threshold: a mood is never below 0.
constexpr double kAnyMood = -std::numeric_limits<double>::infinity();

struct Answer {
  ActionCode code;
  // The mood factor multiplied, and by how much.
  MoodFactor factor;
  double by;
  // The talk record that becomes the reply, read after the factor changed;
  // kNoTalkRecord when the reply comes from the line, or there is none.
  int16_t reply;
  // The change and the reply happen only while the mood is above this.
  double mood_above;
};

// In action-code order, one entry per ActionCode.
inline constexpr Answer kAnswers[] = {
    {kReplyEdited, MoodFactor::kNone, 1.0, kGreetingReply, kAnyMood},
    {kNothing, MoodFactor::kNone, 1.0, kGreetingReply, kAnyMood},
    {kReplyReady, MoodFactor::kNone, 1.0, kNoTalkRecord, kAnyMood},
    {kSadCode, MoodFactor::kSadness, 1.1, kSadReply, kAnyMood},
    {kVerySadCode, MoodFactor::kSadness, 2.0, kVerySadReply, 20.0},
    {kHappyCode, MoodFactor::kHappiness, 1.1, kHappyReply, kAnyMood},
    {kVeryHappyCode, MoodFactor::kHappiness, 1.5, kVeryHappyReply, kAnyMood},
    {kQuitCode, MoodFactor::kNone, 1.0, kNoTalkRecord, kAnyMood},
};

// The table's entry for code.
constexpr const Answer& AnswerFor(ActionCode code) {
  return kAnswers[code - kReplyEdited];
}

// The action code a value of TODO stands for: a value PROCESS never gives
// is taken as kNothing, so the line is filed and greeted.
constexpr ActionCode KnownAction(int16_t todo) {
  for (const Answer& a : kAnswers)
    if (a.code == todo) return a.code;
  return kNothing;
}

// Applies g.TODO to the mood, the reply and brain32.dat. Returns false for
// the quit code, on which the loop ends and nothing else is done.
bool Dispatch(Globals& g);

}  // namespace quorvin

#endif  // QUORVIN_DRIVER_DISPATCH_H_
