// The command drivers DoFunc calls directly.
#pragma once

class Sess_o;

int WqcIncrBack(Sess_o* sess);
int WqcSelBack(Sess_o* sess);
int WqcRetrieve(Sess_o* sess);
int WqcBackExpire(Sess_o* sess);
int WqcPreview(Sess_o* sess);
