#pragma once
// The JMAP module's face: every topic of the connection to a mail server.
#include "jmap/blobs.h"
#include "jmap/composer.h"
#include "jmap/error.h"
#include "jmap/events.h"
#include "jmap/identities.h"
#include "jmap/listing.h"
#include "jmap/messages.h"
#include "jmap/outgoing.h"
#include "jmap/server.h"
#include "jmap/session.h"
