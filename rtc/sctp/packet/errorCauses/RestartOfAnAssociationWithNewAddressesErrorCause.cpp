// Prints how many bytes of new address TLVs a restart error cause carries after its header, and
// whether it carries any.
#define QV_CLASS "RTC::SCTP::RestartOfAnAssociationWithNewAddressesErrorCause"

#include "rtc/sctp/packet/errorCauses/RestartOfAnAssociationWithNewAddressesErrorCause.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	void RestartOfAnAssociationWithNewAddressesErrorCause::DumpOwn(int indentation) const
	{
		LogDump(
			indentation, "  new address tlvs length: %hu (has new address tlvs: %s)",
			GetNewAddressTlvsLength(), HasNewAddressTlvs() ? "yes" : "no");
	}
} // namespace RTC::SCTP
