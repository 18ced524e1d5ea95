/*
 * Passes one end of a new stream socket pair over a control socket and picks it up on the
 * receiving side. Both directions use the same message layout, one 'P' byte with a descriptor in
 * the ancillary data. The sender keeps its own end only if that byte went out.
 */
#include "PageSocket.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace tq::webproto
{

namespace
{
    constexpr char pageMark = 'P';

    // One byte on the control socket, with room for one descriptor beside it.
    struct MarkWithDescriptor
    {
        char mark = pageMark;
        iovec data { &mark, 1 };
        alignas (cmsghdr) char space[CMSG_SPACE (sizeof (int))] {};
        msghdr message {};

        MarkWithDescriptor()
        {
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            message.msg_control = space;
            message.msg_controllen = sizeof (space);
        }
        // message and data point into this object, so a copy would still use the original's
        // buffers.
        MarkWithDescriptor (const MarkWithDescriptor&) = delete;
        MarkWithDescriptor& operator= (const MarkWithDescriptor&) = delete;
    };
}

bool handOverNewPage (int control, int& ours)
{
    ours = -1;
    int sv[2];
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return false;

    MarkWithDescriptor out;
    auto& message = out.message;
    auto* header = CMSG_FIRSTHDR (&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN (sizeof (int));
    std::memcpy (CMSG_DATA (header), &sv[1], sizeof (int));

    ssize_t sent;
    do
        sent = ::sendmsg (control, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);

    ::close (sv[1]);
    // Success is exactly the one mark byte. The descriptor in flight stays open although sv[1] is
    // closed by now.
    if (sent != 1)
    {
        ::close (sv[0]);
        return false;
    }
    ours = sv[0];
    return true;
}

ControlRead receivePage (int control)
{
    MarkWithDescriptor in;
    // Cleared so that the check below sees a mark that was received, not the default 'P'.
    in.mark = 0;
    auto& message = in.message;

    ssize_t n;
    do
        n = ::recvmsg (control, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);

    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return {};
    // Zero is end-of-file on the control socket.
    if (n <= 0)
        return { ControlRead::Kind::closed, -1 };

    int fd = -1;
    // recvmsg has set msg_controllen to what arrived; without a descriptor fd stays -1.
    for (auto* header = CMSG_FIRSTHDR (&message); header != nullptr; header = CMSG_NXTHDR (&message, header))
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS
            && header->cmsg_len == CMSG_LEN (sizeof (int)))
            std::memcpy (&fd, CMSG_DATA (header), sizeof (int));

    // Only the editor writes here; anything else means the socket cannot be trusted.
    if (in.mark != pageMark || (message.msg_flags & MSG_CTRUNC) != 0 || fd < 0)
    {
        // A descriptor received with a wrong mark is already open in this process and would leak.
        if (fd >= 0)
            ::close (fd);
        return { ControlRead::Kind::closed, -1 };
    }
    return { ControlRead::Kind::page, fd };
}

} // namespace tq::webproto
