#pragma once

class QWidget;

namespace tessaly {

// The system's request for a store review of the program, asked from a window. Whether
// anything is shown is the system's decision and nothing is reported back.
class StoreReviewService {
public:
    virtual ~StoreReviewService() = default;
    virtual void requestReview(QWidget* window) = 0;
};

// Linux desktops have no store-review prompt: the request shows nothing. The rating page stays
// reachable from the settings window's rating button.
class NoStoreReviewService final : public StoreReviewService {
public:
    void requestReview(QWidget*) override {}
};

}  // namespace tessaly
