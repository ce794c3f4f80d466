// Builds a ListenInfo value from a listen description received over the channel. It refuses a
// description that lacks ip, port range or flags, and normalizes the ip before storing it.
#define QV_CLASS "RTC::Transport::ListenInfo"

#include "rtc/routing/Transport.hpp"
#include "worker/Logger.hpp"
#include "worker/utils/IP.hpp"

namespace RTC
{
	Transport::ListenInfo Transport::ListenInfo::FromFbs(const FBS::Transport::ListenInfo* info)
	{
		// The controlling process always sends these; a message without them is
		// refused rather than read as defaults.
		if (!info->ip())
		{
			ThrowTypeError("missing ip in listenInfo");
		}

		if (!info->portRange())
		{
			ThrowTypeError("missing portRange in listenInfo");
		}

		if (!info->flags())
		{
			ThrowTypeError("missing flags in listenInfo");
		}

		ListenInfo listenInfo;

		listenInfo.ip = info->ip()->str();
		// The ip is normalized in place before it is kept, while the announced address below is
		// stored exactly as received.
		Utils::IP::NormalizeIp(listenInfo.ip);

		// An absent announced address leaves the field empty, and the transports then report the
		// socket's own ip instead.
		if (info->announcedAddress())
		{
			listenInfo.announcedAddress = info->announcedAddress()->str();
		}

		listenInfo.port = info->port();
		listenInfo.portRange.min = info->portRange()->minPort();
		listenInfo.portRange.max = info->portRange()->maxPort();
		listenInfo.flags.ipv6Only = info->flags()->ipv6Only();
		listenInfo.flags.udpReusePort = info->flags()->udpReusePort();
		listenInfo.sendBufferSize = info->sendBufferSize();
		listenInfo.recvBufferSize = info->recvBufferSize();

		return listenInfo;
	}
} // namespace RTC
