#include "ui/multitrack/ViewCoordinates.h"

#include "model/Session.h"

#include <cmath>

namespace cv::ui::multitrack {

core::Frames frameAtX(double framesPerPixel, double scrollX, double x)
{
    return core::Frames(std::llround(x * framesPerPixel + scrollX));
}

double xOfFrame(double framesPerPixel, double scrollX, double frame)
{
    return (frame - scrollX) / framesPerPixel;
}

void closeSessionGesture(model::Session *session, bool commit)
{
    if (!session || !session->inGesture())
        return;
    if (commit)
        session->endGesture();
    else
        session->cancelGesture();
}

} // namespace cv::ui::multitrack
