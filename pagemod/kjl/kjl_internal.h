// The job-language generator's two operations, as the export table binds them and
// as the generator's tests call them: KjlInitDoc, KjlEndDoc.
#pragma once

#include "kl/kjl.h"

DWORD KjlInitDoc(KjlDocParams* params);
DWORD KjlEndDoc(KjlDocParams* params);
