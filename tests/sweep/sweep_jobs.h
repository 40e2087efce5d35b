// The two jobs of every sweep case: the receipt that the fault strikes, and
// the sales program's next job after it; and which of them a receipt on the
// tape belongs to.
#pragma once

#include "job_model.h"
#include "tape.h"

namespace sweep {

// Two articles (one with a discount), a printed subtotal, a part paid by
// card and the rest in cash.
soak::SoakJob receiptJob();
// One article paid in cash.
soak::SoakJob nextJob();

enum class Owner { Receipt, Next, None };
// By the names of the articles sold on it.
Owner ownerOf(const fpsim::TapeDocument& document);

} // namespace sweep
