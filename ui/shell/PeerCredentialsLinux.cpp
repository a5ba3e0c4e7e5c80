#include "ui/shell/PeerCredentials.h"

#include <sys/socket.h>
#include <unistd.h>

namespace cv::ui {

// The kernel's record of who connected (SO_PEERCRED), taken when the connection was made;
// the peer cannot change it afterwards.
bool peerIsSameUser(qintptr socketDescriptor)
{
    if (socketDescriptor < 0)
        return false;
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || length != sizeof(credentials))
        return false;
    return credentials.uid == geteuid();
}

} // namespace cv::ui
