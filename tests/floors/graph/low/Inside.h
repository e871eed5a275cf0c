int lowInside(void);
