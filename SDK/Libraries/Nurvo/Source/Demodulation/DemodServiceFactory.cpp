// The hardware layer's demodulation service is the service client.
#include "Demodulation/DemodSvcClient.h"

IDemodService* NewDemodService()
{
    return new DemodSvcClient();
}
